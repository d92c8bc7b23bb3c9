#include "hostkit/module_paths.h"

#include "platform/platform.h"

namespace kc::hostkit {

std::string executableDirectory() {
    std::string path = platform::executablePath();
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string libraryFileName(const std::string& baseName) {
#if defined(_WIN32)
    return baseName + ".dll";
#else
    return baseName + ".so";
#endif
}

std::string libraryBesideExecutable(const std::string& baseName) {
    return executableDirectory() + libraryFileName(baseName);
}

}  // namespace kc::hostkit
