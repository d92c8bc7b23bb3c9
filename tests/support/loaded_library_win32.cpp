#if defined(_WIN32)

#include <windows.h>

#include "loaded_library.h"

namespace kc::test {

bool isLibraryLoaded(const std::string& path) { return GetModuleHandleA(path.c_str()) != nullptr; }

}  // namespace kc::test

#endif
