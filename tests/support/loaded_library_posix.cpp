#if !defined(_WIN32)

#include <dlfcn.h>

#include "loaded_library.h"

namespace kc::test {

bool isLibraryLoaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

}  // namespace kc::test

#endif
