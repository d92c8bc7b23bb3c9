/*
 * Builds library paths by joining text: the folder keeps its trailing separator, so a file name
 * can follow directly, and an unknown executable path leaves the bare file name.
 */
#include "hostkit/module_paths.h"

#include "platform/platform.h"

namespace kc::hostkit {

std::string directoryPart(const std::string& path) {
    std::size_t end = path.size();
    while (end > 0 && !platform::endsDirectoryPart(path[end - 1])) --end;
    return path.substr(0, end);
}

std::string executableDirectory() { return directoryPart(platform::executablePath()); }

std::string libraryFileName(const std::string& baseName) {
    return baseName + platform::libraryExtension;
}

std::string libraryBesideExecutable(const std::string& baseName) {
    return executableDirectory() + libraryFileName(baseName);
}

}  // namespace kc::hostkit
