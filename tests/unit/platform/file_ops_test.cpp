// The system's own exclusive open: who holds a file, and why an open fails.
// The log tries again only what the platform calls held, so the platform
// must tell a file held elsewhere from one that cannot be opened at all.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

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

// A day's log past 2 GiB (and past 4 GiB) keeps taking entries only when
// the end is found with a 64-bit seek; the 32-bit one fails on both Windows
// widths. The file is sparse, so it costs no disk.
TEST_F(ExclusiveOpen, TheEndOfAFileBeyondFourGiBIsFound) {
    const std::string path = file("big.log");
    { std::ofstream(path, std::ios::binary) << "x"; }
    const std::uintmax_t size = (std::uintmax_t{5} << 30) + 3;
    std::error_code error;
    fs::resize_file(path, size, error);
    if (error) GTEST_SKIP() << "no sparse 5 GiB file here: " << error.message();
    for (bool exclusive : {true, false}) {
        int fd = exclusive ? ops_.openExclusive(path.c_str(), false) : ops_.openAppend(path.c_str());
        ASSERT_GE(fd, 0) << "exclusive " << exclusive;
        EXPECT_EQ(ops_.seekEnd(fd), static_cast<std::int64_t>(size));
        EXPECT_EQ(ops_.seek(fd, 0, 2), static_cast<std::int64_t>(size));
        ops_.close(fd);
    }
}

// Paths are UTF-8: a folder named with letters outside the ANSI code page
// (Wine runs the tests with code page 1252) is reached by every file
// operation, and the file gets its own name, not one with "?" in it.
TEST_F(ExclusiveOpen, AFolderNamedOutsideTheAnsiCodePageIsReached) {
    const std::string folder = file(u8"sobe \u010d\u0107\u0111\u0161\u017e");
    fs::create_directories(fs::u8path(folder));
    const std::string path = folder + kc::platform::pathSeparator + u8"dnevnik \u0161.log";
    EXPECT_EQ(ops_.kindOf(folder.c_str()), kc::platform::kFolder);
    int fd = ops_.openExclusive(path.c_str(), true);
    ASSERT_GE(fd, 0) << "error " << kc::platform::lastError();
    EXPECT_EQ(ops_.write(fd, "abc", 3), 3);
    ops_.close(fd);
    fd = ops_.openAppend(path.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ops_.write(fd, "de", 2), 2);
    ops_.close(fd);
    EXPECT_EQ(ops_.kindOf(path.c_str()), kc::platform::kRegularFile);
    fd = ops_.openRead(path.c_str());
    ASSERT_GE(fd, 0);
    char bytes[8] = {};
    EXPECT_EQ(ops_.read(fd, bytes, sizeof bytes), 5);
    ops_.close(fd);
    EXPECT_STREQ(bytes, "abcde");
    EXPECT_TRUE(fs::exists(fs::u8path(path)));
}

#if defined(_WIN32)
// A path that is not UTF-8 is a host's or an editor's 8-bit text and is read
// in the ANSI code page: "caf\xE9" in code page 1252 is "caf\u00e9".
TEST_F(ExclusiveOpen, APathThatIsNotUtf8IsReadInTheAnsiCodePage) {
    if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page here is " << GetACP();
    const std::string path = file("caf\xE9.log");
    int fd = ops_.openExclusive(path.c_str(), true);
    ASSERT_GE(fd, 0);
    ops_.close(fd);
    EXPECT_TRUE(fs::exists(fs::u8path(file(u8"caf\u00e9.log"))));
}
#endif

}  // namespace
