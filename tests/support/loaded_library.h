// Whether a shared library is loaded in this process, for the tests of the
// module's unloading.
#pragma once

#include <string>

namespace kc::test {

// Looks without taking a reference: the library's count stays as it was.
bool isLibraryLoaded(const std::string& path);

}  // namespace kc::test
