#include "test_paths.h"

#include "hostkit/module_paths.h"
#include "platform/platform.h"

namespace kc::test {

// The system's own path: a test may point the module's executable path
// elsewhere (process_log_folder.h), but the built files stay where they are.
std::string binaryDirectory() {
    return hostkit::directoryPart(platform::defaultSystemCalls().executablePath());
}

std::string libraryPath(const std::string& baseName) {
    return binaryDirectory() + hostkit::libraryFileName(baseName);
}

std::string programPath(const std::string& baseName) {
#if defined(_WIN32)
    return binaryDirectory() + baseName + ".exe";
#else
    return binaryDirectory() + baseName;
#endif
}

}  // namespace kc::test
