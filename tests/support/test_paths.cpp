#include "test_paths.h"

#include "hostkit/module_paths.h"

namespace kc::test {

std::string binaryDirectory() { return hostkit::executableDirectory(); }

std::string libraryPath(const std::string& baseName) {
    return hostkit::libraryBesideExecutable(baseName);
}

}  // namespace kc::test
