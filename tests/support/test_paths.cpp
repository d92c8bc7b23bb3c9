#include "test_paths.h"

#include "platform/platform.h"

namespace kc::test {

std::string binaryDirectory() {
    std::string path = platform::executablePath();
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string libraryPath(const std::string& baseName) {
#if defined(_WIN32)
    return binaryDirectory() + baseName + ".dll";
#else
    return binaryDirectory() + baseName + ".so";
#endif
}

}  // namespace kc::test
