// A folder of the running test's own beside the test program, the one way
// tests get one: binaryDirectory()/<area>/<name>, emptied and made when the
// object is made; when it goes, removed, unless the test failed (or, made
// outside a test, the test program did): its files are then kept for a
// look. ctest runs every test in a process of its own, side by side, so
// the default name is the running test's, which no other test shares.
#pragma once

#include <string>

namespace kc::test {

// "<suite>.<test>" of the running GoogleTest test ("none" outside one),
// every character but letters, digits, '.' and '_' as '_' (parameterised
// tests' '/' among them).
std::string runningTestName();

class TestFolder {
public:
    explicit TestFolder(const std::string& area, const std::string& name = runningTestName());
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    // Without a trailing separator.
    const std::string& path() const { return path_; }
    // path + separator + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

}  // namespace kc::test
