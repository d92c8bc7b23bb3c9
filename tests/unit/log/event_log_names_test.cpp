// Where a channel's files go: directory and base names from the executable's
// path and from kc_service.ini.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "log/event_log.h"
#include "log/log_names.h"
#include "log_test_files.h"
#include "platform/platform.h"
#include "test_paths.h"

#if defined(_WIN32)
#define KC_SEP "\\"
#else
#define KC_SEP "/"
#endif

namespace {

using kc::log::EventLog;
using kc::logtest::TestDirectory;
using kc::logtest::writeFile;
namespace names = kc::log::names;

const std::string sep(1, kc::platform::pathSeparator);

TEST(LogNames, DirectoryIsThePathUpToItsLastSeparator) {
    EXPECT_EQ(names::directoryOf(sep + "a" + sep + "b" + sep + "host.exe"), sep + "a" + sep + "b");
    EXPECT_EQ(names::directoryOf("a" + sep + "host.exe"), "a");
    EXPECT_EQ(names::directoryOf("a" + sep), "a");
    EXPECT_EQ(names::directoryOf("host.exe"), "");
    // The first character is not searched.
    EXPECT_EQ(names::directoryOf(sep + "host.exe"), "");
    EXPECT_EQ(names::directoryOf(""), "");
}

TEST(LogNames, ExecutableStemDropsTheLastExtension) {
    EXPECT_EQ(names::executableStem("dir" + sep + "Host.exe"), "Host");
    EXPECT_EQ(names::executableStem("dir" + sep + "my.host.exe"), "my.host");
    EXPECT_EQ(names::executableStem("dir.d" + sep + "host"), "host");
    EXPECT_EQ(names::executableStem("host.exe"), "host");
#if defined(_WIN32)
    EXPECT_EQ(names::executableStem("C:host.exe"), "host");
#endif
}

TEST(LogNames, FileNameKeepsItsExtensionsAndLosesEveryFolder) {
    EXPECT_EQ(names::fileNameOf("a.d" + sep + "dir" + sep + "Host.exe"), "Host.exe");
    EXPECT_EQ(names::fileNameOf("host"), "host");
    EXPECT_EQ(names::fileNameOf("dir" + sep), "");
    EXPECT_EQ(names::fileNameOf(""), "");
#if defined(_WIN32)
    EXPECT_EQ(names::fileNameOf("C:host.exe"), "host.exe");
#endif
}

TEST(LogNames, IndexBaseReplacesTheLastExtension) {
    EXPECT_EQ(names::indexBaseNameOf("Host.log"), "Host.ndx");
    EXPECT_EQ(names::indexBaseNameOf("x.txt.log"), "x.txt.ndx");
    EXPECT_EQ(names::indexBaseNameOf("a.b" + sep + "n.log"), "a.b" + sep + "n.ndx");
    // A "." in the first place is no extension.
    EXPECT_EQ(names::indexBaseNameOf(".log"), ".log.ndx");
}

TEST(LogNames, DayPathThatDoesNotFitIsRefused) {
    char buffer[32];
    kc::platform::LocalTime day{2024, 1, 31, 0, 0, 0};
    ASSERT_TRUE(names::composeDayPath(buffer, sizeof buffer, "d", "Host.log", day));
    EXPECT_EQ(std::string(buffer), "d" + sep + "Host.log.20240131");
    // 31 characters fit a 32-byte buffer; 32 do not.
    EXPECT_TRUE(names::composeDayPath(buffer, sizeof buffer, "d", std::string(20, 'n'), day));
    EXPECT_FALSE(names::composeDayPath(buffer, sizeof buffer, "d", std::string(21, 'n'), day));
}

// An absolute base name is where the files go; a relative one is taken from
// the executable's folder, as it always was.
TEST(LogNames, AbsoluteBaseNameIsTakenAsItStands) {
    struct Case {
        const char* base;
        bool absolute;
    };
    const Case cases[] = {
#if defined(_WIN32)
        {"C:\\ProgramData\\Hotel\\keycard", true},
        {"c:/ProgramData/Hotel/keycard", true},
        {"\\\\server\\share\\keycard", true},
        {"//server/share/keycard", true},
        {"C:keycard", false},  // relative to the drive's current folder
        {"\\keycard", false},  // relative to the current drive's root
        {"1:\\keycard", false},
#else
        {"/var/log/hotel/keycard", true},
#endif
        {"keycard", false},
        {"logs" KC_SEP "keycard", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        const std::string expected = c.absolute ? std::string(c.base) : "dir" + sep + c.base;
        EXPECT_EQ(names::dayPathPrefix("dir", c.base), expected);
        char buffer[256];
        kc::platform::LocalTime day{2024, 1, 31, 0, 0, 0};
        ASSERT_TRUE(names::composeDayPath(buffer, sizeof buffer, "dir", c.base, day));
        EXPECT_EQ(std::string(buffer), expected + ".20240131");
    }
}

TEST(LogChannel, StartsAsServisWithTheDefaultAddress) {
    TestDirectory dir;
    EventLog log(dir.executable());
    EXPECT_STREQ(log.name(), "Servis");
    EXPECT_STREQ(log.address(), "Poruka ZuvUzir sustava");
    EXPECT_EQ(log.directory(), dir.path());
}

TEST(LogChannel, DefaultChannelLivesBesideTheRunningExecutable) {
    // This program's processes keep their logs apart; here the system's own
    // executable path is in force.
    const kc::platform::SystemCalls saved = kc::platform::systemCalls();
    kc::platform::SystemCalls own = saved;
    own.executablePath = nullptr;
    kc::platform::setSystemCalls(own);
    EventLog log;
    kc::platform::setSystemCalls(saved);
    EXPECT_EQ(log.directory() + sep, kc::test::binaryDirectory());
    EventLog same(kc::platform::executablePath());
    EXPECT_EQ(log.logBaseName(), same.logBaseName());
    EXPECT_EQ(log.indexBaseName(), same.indexBaseName());
}

struct BaseNameCase {
    const char* label;
    const char* settings;  // kc_service.ini, or null for none
    const char* executable;
    std::string logBase;
    std::string indexBase;
};
void PrintTo(const BaseNameCase& c, std::ostream* out) { *out << c.label; }

class LogBaseName : public ::testing::TestWithParam<BaseNameCase> {};

TEST_P(LogBaseName, ComesFromTheSettingsOrTheExecutable) {
    const BaseNameCase& c = GetParam();
    TestDirectory dir;
    if (c.settings != nullptr) writeFile(dir.file("kc_service.ini"), c.settings);
    EventLog log(dir.executable(c.executable));
    EXPECT_EQ(log.logBaseName(), c.logBase);
    EXPECT_EQ(log.indexBaseName(), c.indexBase);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogBaseName,
    ::testing::Values(
        BaseNameCase{"NoSettings", nullptr, "Host.exe", "Host.log", "Host.ndx"},
        BaseNameCase{"ExecutableWithoutExtension", nullptr, "host", "host.log", "host.ndx"},
        BaseNameCase{"ExecutableWithTwoDots", nullptr, "my.host.exe", "my.host.log", "my.host.ndx"},
        BaseNameCase{"Configured", "[TRACE]\r\nLOG FILE NAME=Hotel\r\n", "Host.exe", "Hotel.log",
                     "Hotel.ndx"},
        BaseNameCase{"ConfiguredWithExtension", "[TRACE]\nLOG FILE NAME = x.txt\n", "Host.exe",
                     "x.txt.log", "x.txt.ndx"},
        BaseNameCase{"ConfiguredInLowerCase", "[trace]\nlog file name=lower\n", "Host.exe",
                     "lower.log", "lower.ndx"},
        BaseNameCase{"ConfiguredRelativeDirectory",
                     "[TRACE]\nLOG FILE NAME=sub" KC_SEP "name\n", "Host.exe",
                     "sub" KC_SEP "name.log", "sub" KC_SEP "name.ndx"},
        BaseNameCase{"EmptyValue", "[TRACE]\nLOG FILE NAME=\n", "Host.exe", "Host.log", "Host.ndx"},
        BaseNameCase{"OtherSection", "[OTHER]\nLOG FILE NAME=no\n", "Host.exe", "Host.log",
                     "Host.ndx"},
        BaseNameCase{"OtherKey", "[TRACE]\nLOG FILE=no\n", "Host.exe", "Host.log", "Host.ndx"}),
    [](const ::testing::TestParamInfo<BaseNameCase>& info) { return std::string(info.param.label); });

TEST(LogBaseName, ConfiguredValueIsTakenUpTo1024Characters) {
    TestDirectory dir;
    writeFile(dir.file("kc_service.ini"), "[TRACE]\nLOG FILE NAME=" + std::string(1023, 'n') + "\n");
    EventLog log(dir.executable());
    // Values are held up to 1023 bytes, all of which the channel takes.
    EXPECT_EQ(log.logBaseName(), std::string(1023, 'n') + ".log");
    EXPECT_EQ(log.indexBaseName(), std::string(1023, 'n') + ".ndx");
}

// Another module's channel beside the protocol's: the same folder, and the
// protocol log's base name, configured or the executable's, with the tag.
TEST(LogBaseName, ACompanionFollowsTheProtocolLogsFolderAndBaseName) {
    TestDirectory dir;
    EventLog plain(dir.executable("Host.exe"));
    EventLog tcp = plain.companion("kc_comm_tcp");
    EXPECT_EQ(tcp.directory(), dir.path());
    EXPECT_EQ(tcp.logBaseName(), "Host.kc_comm_tcp.log");
    EXPECT_EQ(tcp.indexBaseName(), "Host.kc_comm_tcp.ndx");
    writeFile(dir.file("kc_service.ini"), "[TRACE]\nLOG FILE NAME=Hotel\n");
    EventLog configured(dir.executable("Host.exe"));
    EXPECT_EQ(configured.companion("kc_comm_tcp").logBaseName(), "Hotel.kc_comm_tcp.log");
    EXPECT_EQ(configured.companion("kc_comm_tcp").indexBaseName(), "Hotel.kc_comm_tcp.ndx");
    EXPECT_EQ(EventLog("").companion("kc_comm_tcp").directory(), ".");
}

// A companion's day files must be names the file system takes: a base too
// long for them is cut in its file-name part only, to the longest that fits.
TEST(LogNames, ACompanionBaseTooLongForTheFileNameLimitIsCutToFit) {
    struct Case {
        const char* label;
        std::string logBaseName;
        std::string expected;
        bool shortened;
    };
    const std::string folder = "C" + sep + "ProgramData" + sep;
    const Case cases[] = {
        {"short", "Hotel.log", "Hotel.kc_comm_tcp", false},
        // 230 + ".kc_comm_tcp" + ".log.YYYYMMDD" is 255: fits as it is.
        {"longest that fits", std::string(230, 'h') + ".log", std::string(230, 'h') + ".kc_comm_tcp", false},
        {"one over", std::string(231, 'h') + ".log", std::string(230, 'h') + ".kc_comm_tcp", true},
        {"236 characters", std::string(236, 'h') + ".log", std::string(230, 'h') + ".kc_comm_tcp", true},
        {"folder kept", folder + std::string(300, 'h') + ".log",
         folder + std::string(230, 'h') + ".kc_comm_tcp", true},
        {"long folder, short name", std::string(400, 'f') + sep + "Hotel.log",
         std::string(400, 'f') + sep + "Hotel.kc_comm_tcp", false},
    };
    for (const Case& c : cases) {
        bool shortened = !c.shortened;
        EXPECT_EQ(names::companionBaseName(c.logBaseName, "kc_comm_tcp", &shortened), c.expected)
            << c.label;
        EXPECT_EQ(shortened, c.shortened) << c.label;
    }
}

TEST(LogBaseName, ACompanionOfABaseTooLongForItsNamesGetsNamesThatFit) {
    TestDirectory dir;
    writeFile(dir.file("kc_service.ini"), "[TRACE]\nLOG FILE NAME=" + std::string(236, 'n') + "\n");
    EventLog protocolLog(dir.executable());
    EventLog tcp = protocolLog.companion("kc_comm_tcp");
    EXPECT_EQ(protocolLog.logBaseName(), std::string(236, 'n') + ".log");
    EXPECT_EQ(tcp.logBaseName(), std::string(230, 'n') + ".kc_comm_tcp.log");
    EXPECT_EQ(tcp.indexBaseName(), std::string(230, 'n') + ".kc_comm_tcp.ndx");
    // And the files can be made: an entry reaches them.
    tcp.writeEntry(kc::log::LogInfo, "entry");
    char path[1024];
    ASSERT_TRUE(names::composeDayPath(path, sizeof path, tcp.directory(), tcp.logBaseName(),
                                      kc::platform::localTime()));
    EXPECT_NE(kc::logtest::readFile(path).find("entry"), std::string::npos);
}

}  // namespace
