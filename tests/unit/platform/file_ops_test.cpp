// The system's own exclusive open: who holds a file, and why an open fails.
// The log tries again only what the platform calls held, so the platform
// must tell a file held elsewhere from one that cannot be opened at all.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "test_folder.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using kc::platform::FileOps;
using kc::platform::kFileHeld;

class ExclusiveOpen : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return folder_.file(name); }

    const FileOps ops_ = kc::platform::defaultSystemCalls().files;
    kc::test::TestFolder folder_{"platform_tests"};
};

TEST_F(ExclusiveOpen, ASecondOpenOfAHeldFileIsToldHeld) {
    const std::string path = file("held.log");
    int first = ops_.openExclusive(path.c_str(), true);
    ASSERT_GE(first, 0);
    for (bool create : {true, false}) {
        kc::platform::setLastError(0);
        EXPECT_EQ(ops_.openExclusive(path.c_str(), create), kFileHeld) << "create " << create;
        EXPECT_EQ(kc::platform::lastError(), EACCES);
    }
    ops_.close(first);
    int again = ops_.openExclusive(path.c_str(), false);
    EXPECT_GE(again, 0) << "free again once let go";
    if (again >= 0) ops_.close(again);
}

TEST_F(ExclusiveOpen, AMissingDirectoryIsAFailureOfItsOwn) {
    const std::string path = file("missing") + kc::platform::pathSeparator + "x.log";
    kc::platform::setLastError(0);
    EXPECT_EQ(ops_.openExclusive(path.c_str(), true), -1);
    EXPECT_EQ(kc::platform::lastError(), ENOENT);
}

// On Windows a directory is refused with the same EACCES a held file gets;
// only the system's own error number tells that it will never open.
TEST_F(ExclusiveOpen, ADirectoryIsRefusedNotHeld) {
    kc::platform::setLastError(0);
    EXPECT_EQ(ops_.openExclusive(folder_.path().c_str(), true), -1);
    EXPECT_NE(kc::platform::lastError(), 0);
}

}  // namespace
