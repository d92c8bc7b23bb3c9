// Entries in the day's log and index files: the line's bytes, the offset
// records, the change of day and the texts in code page 1250.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "log/event_log.h"
#include "log/messages.h"
#include "log_test_files.h"
#include "platform/platform.h"

namespace {

using kc::log::EventLog;
using kc::log::LogError;
using kc::log::LogInfo;
using kc::log::LogWarning;
using kc::logtest::ClockAt;
using kc::logtest::daySuffix;
using kc::logtest::fileExists;
using kc::logtest::readFile;
using kc::logtest::TestDirectory;
using kc::logtest::writeFile;
using kc::platform::LocalTime;

// Hour, minute and second have one digit each, so the expected lines also check the padding:
// 09:05:07. The day gives the file suffix .20240131.
const LocalTime kDay{2024, 1, 31, 9, 5, 7};
const std::string sep(1, kc::platform::pathSeparator);

// A record is ten zero-padded digits and CRLF, 12 bytes in all: record(51) is 0000000051 and the
// line end. With that fixed width, record n, counted from zero, begins at byte 12 * n of the
// index.
std::string record(long offset) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%010ld\r\n", offset);
    return buffer;
}

struct Files {
    std::string log;
    std::string index;
};
// The paths come from what the log itself reports, so a test that uses them checks the contents
// and not the naming. The base names already carry .log and .ndx, and the day is appended to them:
// host.log becomes host.log.20240131.
Files filesOf(const EventLog& log, const LocalTime& day) {
    return {log.directory() + sep + log.logBaseName() + daySuffix(day),
            log.directory() + sep + log.indexBaseName() + daySuffix(day)};
}

TEST(LogEntry, FirstEntryCreatesBothFilesAndTheNextRecordHoldsTheFirstLinesLength) {
    TestDirectory dir;
    ClockAt clock(kDay);
    EventLog log(dir.executable("Host.exe"));
    log.setIdentity("Vidi", "10.0.0.1:4000");
    Files files{dir.file("Host.log.20240131"), dir.file("Host.ndx.20240131")};
    // Constructing the log and setting its identity must leave the disk alone; the first entry
    // creates the files.
    ASSERT_FALSE(fileExists(files.log));

    log.writeEntry(LogInfo, "first", "d1");
    const std::string first = "Vidi\t10.0.0.1:4000\t31.01.2024\t09:05:07\t2\tfirst\td1\r\n";
    EXPECT_EQ(readFile(files.log), first);
    EXPECT_EQ(readFile(files.index), "0000000000\r\n");

    log.writeEntry(LogWarning, "second");
    EXPECT_EQ(readFile(files.log), first + "Vidi\t10.0.0.1:4000\t31.01.2024\t09:05:07\t1\tsecond\r\n");
    // The first line has 51 bytes, tabs included: 5 for the name, 14 for the address, 11 for the
    // date, 9 for the time, 2 for the level, 6 for the message, 2 for the detail and 2 for CRLF.
    // The second record is therefore 0000000051, the byte where the second line starts.
    EXPECT_EQ(readFile(files.index), "0000000000\r\n" + record(static_cast<long>(first.size())));
}

// A program installed where it may not write keeps its logs elsewhere: an
// absolute LOG FILE NAME (on Windows a drive path such as C:\ProgramData\...)
// gets the day's log and index there, the TCP module's log beside them, and
// nothing beside the executable.
TEST(LogEntry, AbsoluteLogFileNameWritesTheDaysFilesThere) {
    TestDirectory dir;
    dir.makeSubdirectory("Program Files" + sep + "Hotel");
    dir.makeSubdirectory("ProgramData" + sep + "Hotel");
    const std::string programFolder = dir.file("Program Files" + sep + "Hotel");
    const std::string logFolder = dir.file("ProgramData" + sep + "Hotel");
    ASSERT_TRUE(kc::platform::isAbsolutePath(logFolder)) << logFolder;
    // The settings file lies in the executable's folder even though the logs go elsewhere, and it
    // has to be there before the EventLog is constructed.
    writeFile(programFolder + sep + "kc_service.ini",
              "[TRACE]\r\nLOG FILE NAME=" + logFolder + sep + "keycard\r\n");
    ClockAt clock(kDay);
    EventLog log(programFolder + sep + "Host.exe");
    log.setIdentity("Vidi", "a:1");
    log.writeEntry(LogInfo, "first");

    const std::string line = "Vidi\ta:1\t31.01.2024\t09:05:07\t2\tfirst\r\n";
    EXPECT_EQ(readFile(logFolder + sep + "keycard.log.20240131"), line);
    EXPECT_EQ(readFile(logFolder + sep + "keycard.ndx.20240131"), "0000000000\r\n");
    // The TCP module's log is the protocol log's companion: it follows it there.
    const EventLog tcp = log.companion("kc_comm_tcp");
    // No setIdentity is called on the companion: its line shows the identity given to the first
    // log. Its name goes between the configured base name and the extension, as in
    // keycard.kc_comm_tcp.log.
    tcp.writeEntry(LogInfo, "connected");
    EXPECT_EQ(readFile(logFolder + sep + "keycard.kc_comm_tcp.log.20240131"),
              "Vidi\ta:1\t31.01.2024\t09:05:07\t2\tconnected\r\n");
    EXPECT_EQ(readFile(logFolder + sep + "keycard.kc_comm_tcp.ndx.20240131"), "0000000000\r\n");
    // Host.exe is just a path here and no such file is created, so the settings file is the one
    // entry to count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(programFolder),
                            std::filesystem::directory_iterator()),
              1)
        << "only kc_service.ini beside the executable";
}

TEST(LogEntry, EachLineHoldsItsFieldsAndEachRecordItsStart) {
    struct Case {
        int level;
        const char* message;
        const char* detail;
        const char* expected;
    };
    // A null detail and an empty one differ: null ends the line after the message, while "" still
    // adds the tab of the detail column. An empty message keeps its column, so the tab after the
    // level stays.
    const Case cases[] = {
        {LogError, "no detail", nullptr, "S\tA\t31.01.2024\t09:05:07\t0\tno detail\r\n"},
        {LogWarning, "empty detail", "", "S\tA\t31.01.2024\t09:05:07\t1\tempty detail\t\r\n"},
        {LogInfo, "with detail", "KR|RN101|", "S\tA\t31.01.2024\t09:05:07\t2\twith detail\tKR|RN101|\r\n"},
        {LogInfo, "", nullptr, "S\tA\t31.01.2024\t09:05:07\t2\t\r\n"},
        // Texts from the host or the peer are data, never formats.
        {LogInfo, "%s%n%d", "%s%n", "S\tA\t31.01.2024\t09:05:07\t2\t%s%n%d\t%s%n\r\n"},
    };
    TestDirectory dir;
    ClockAt clock(kDay);
    EventLog log(dir.executable());
    log.setIdentity("S", "A");
    std::string lines, records;
    for (const Case& c : cases) {
        // The record is taken before the line is appended, because it holds the line's start. The
        // first case's line has 37 bytes, so the records begin with 0 and 37.
        records += record(static_cast<long>(lines.size()));
        lines += c.expected;
        log.writeEntry(c.level, c.message, c.detail);
    }
    Files files = filesOf(log, kDay);
    EXPECT_EQ(readFile(files.log), lines);
    EXPECT_EQ(readFile(files.index), records);
}

// Name, address, message and detail can hold texts from outside (the peer's
// fields, the host's descriptions, the configured address). A byte below
// 0x20 from them is shown as \xHH, so no such text ends a column or a line;
// code page 1250 letters and every other byte stay as they are.
TEST(LogEntry, ControlBytesAreShownAndNeverEndAColumnOrALine) {
    struct Case {
        const char* name;
        const char* address;
        const char* message;
        const char* detail;
        const char* expected;
    };
    // A carriage return becomes the four characters \x0D, so the offsets that follow must count
    // the escaped length. The bounds are covered too: 0x1F is escaped, while the space (0x20),
    // 0x7F, 0x80 and 0xFF are not. The last case has a text that already reads \x0D; backslashes
    // are not doubled, so in the log it looks the same as an escaped byte.
    const Case cases[] = {
        {"n", "a", "m", "x\r\nVidi\t\t01.01.2020\t00:00:00\t2\tforged",
         "n\ta\t31.01.2024\t09:05:07\t2\tm\tx\\x0D\\x0AVidi\\x09\\x0901.01.2020\\x0900:00:00\\x092\\x09forged\r\n"},
        {"n\r\n", "a\tb", "m\n", nullptr, "n\\x0D\\x0A\ta\\x09b\t31.01.2024\t09:05:07\t2\tm\\x0A\r\n"},
        {"n", "a", "\x01\x1F \x7F", "\x1B[2J\x80\xFF",
         "n\ta\t31.01.2024\t09:05:07\t2\t\\x01\\x1F \x7F\t\\x1B[2J\x80\xFF\r\n"},
        {"n", "a", "m", "\\x0D", "n\ta\t31.01.2024\t09:05:07\t2\tm\t\\x0D\r\n"},
    };
    TestDirectory dir;
    ClockAt clock(kDay);
    EventLog log(dir.executable());
    std::string lines, records;
    for (const Case& c : cases) {
        // The identity changes between entries of one EventLog, and each line must carry the one
        // set just before it.
        log.setIdentity(c.name, c.address);
        records += record(static_cast<long>(lines.size()));
        lines += c.expected;
        log.writeEntry(LogInfo, c.message, c.detail);
    }
    Files files = filesOf(log, kDay);
    EXPECT_EQ(readFile(files.log), lines);
    EXPECT_EQ(readFile(files.index), records);
}

// The module's own texts hold no byte that the log would show escaped, so
// each reaches the file byte for byte, as message and as detail.
TEST(LogEntry, ModuleTextsAreWrittenByteForByte) {
    TestDirectory dir;
    ClockAt clock(kDay);
    EventLog log(dir.executable());
    // The empty address leaves its column in place, hence the two tabs in a row after the name in
    // the expected lines.
    log.setIdentity(kc::text::kInstanceChannelName, "");
    std::string lines;
    for (const kc::text::MessageText& row : kc::text::kMessageTexts) {
        log.writeEntry(LogInfo, row.cp1250, row.cp1250);
        lines += std::string("Vidi\t\t31.01.2024\t09:05:07\t2\t") + row.cp1250 + "\t" + row.cp1250 + "\r\n";
    }
    EXPECT_EQ(readFile(filesOf(log, kDay).log), lines);
}

TEST(LogEntry, DateAndTimeAreZeroPadded) {
    TestDirectory dir;
    // A year of three digits shows that the year is padded to four, both in the line (03.02.0987)
    // and in the file name (09870203), where the order is year, month, day.
    ClockAt clock(LocalTime{987, 2, 3, 4, 5, 6});
    EventLog log(dir.executable());
    log.setIdentity("n", "a");
    log.writeEntry(LogInfo, "m");
    EXPECT_EQ(readFile(dir.file("host.log.09870203")), "n\ta\t03.02.0987\t04:05:06\t2\tm\r\n");
}

TEST(LogEntry, IdentityIsCutTo80And255Characters) {
    TestDirectory dir;
    ClockAt clock(kDay);
    EventLog log(dir.executable());
    // Both arguments are temporaries that are gone after this statement, so the log has to keep
    // copies for the checks below to hold.
    log.setIdentity(std::string(100, 'n').c_str(), std::string(300, 'a').c_str());
    EXPECT_EQ(std::string(log.name()), std::string(80, 'n'));
    EXPECT_EQ(std::string(log.address()), std::string(255, 'a'));
    log.writeEntry(LogInfo, "m");
    EXPECT_EQ(readFile(filesOf(log, kDay).log),
              std::string(80, 'n') + "\t" + std::string(255, 'a') + "\t31.01.2024\t09:05:07\t2\tm\r\n");

    // Texts of exactly 80 and 255 characters are the longest that stay whole, so the limits do not
    // count a terminator.
    log.setIdentity(std::string(80, 'x').c_str(), std::string(255, 'y').c_str());
    EXPECT_EQ(std::string(log.name()), std::string(80, 'x'));
    EXPECT_EQ(std::string(log.address()), std::string(255, 'y'));
    // A null name is accepted and clears the former one; name() then returns an empty string and
    // not null.
    log.setIdentity(nullptr, "");
    EXPECT_STREQ(log.name(), "");
    EXPECT_STREQ(log.address(), "");
}

TEST(LogEntry, MidnightStartsTheNewDaysFiles) {
    TestDirectory dir;
    ClockAt clock(LocalTime{2023, 12, 31, 23, 59, 59});
    EventLog log(dir.executable());
    log.setIdentity("n", "a");
    log.writeEntry(LogInfo, "old day");
    // The same EventLog goes on over midnight, so the day's paths must be worked out for each
    // entry. The new index starts again at offset zero, since offsets count within one day's log.
    clock.set(LocalTime{2024, 1, 1, 0, 0, 0});
    log.writeEntry(LogInfo, "new day");

    EXPECT_EQ(readFile(dir.file("host.log.20231231")), "n\ta\t31.12.2023\t23:59:59\t2\told day\r\n");
    EXPECT_EQ(readFile(dir.file("host.ndx.20231231")), "0000000000\r\n");
    EXPECT_EQ(readFile(dir.file("host.log.20240101")), "n\ta\t01.01.2024\t00:00:00\t2\tnew day\r\n");
    EXPECT_EQ(readFile(dir.file("host.ndx.20240101")), "0000000000\r\n");
}

// A clock that passes midnight between any two readings.
std::atomic<int> clockReadings{0};
// The first reading gives the last second of January 31 and every later one gives February 1. The
// replacement is a plain function without a context argument, so the count lives outside it.
LocalTime clockPassingMidnight() {
    return clockReadings++ == 0 ? LocalTime{2024, 1, 31, 23, 59, 59} : LocalTime{2024, 2, 1, 0, 0, 0};
}

TEST(LogEntry, LineAndFilesTakeTheirDayFromOneReading) {
    TestDirectory dir;
    // The count outlives a test run in the same process, so it is reset for the first reading to
    // be the one before midnight.
    clockReadings = 0;
    const kc::platform::SystemCalls saved = kc::platform::systemCalls();
    kc::platform::SystemCalls calls = saved;
    calls.localTime = clockPassingMidnight;
    kc::platform::setSystemCalls(calls);
    // The constructor and setIdentity must not read the clock either: the single reading before
    // midnight has to be left for writeEntry. A second reading for the file names would put the
    // line into the files of February 1.
    EventLog log(dir.executable());
    log.setIdentity("n", "a");
    log.writeEntry(LogInfo, "m");
    // The saved calls are put back before the checks, so the replaced clock does not reach later
    // tests.
    kc::platform::setSystemCalls(saved);

    EXPECT_EQ(readFile(dir.file("host.log.20240131")), "n\ta\t31.01.2024\t23:59:59\t2\tm\r\n");
    EXPECT_EQ(readFile(dir.file("host.ndx.20240131")), "0000000000\r\n");
    EXPECT_FALSE(fileExists(dir.file("host.log.20240201")));
    EXPECT_FALSE(fileExists(dir.file("host.ndx.20240201")));
}

TEST(LogEntry, ConfiguredNameWithExtensionNamesBothFiles) {
    TestDirectory dir;
    // The configured name is taken whole: .txt is not treated as an extension to replace, and .log
    // or .ndx comes after it.
    writeFile(dir.file("kc_service.ini"), "[TRACE]\nLOG FILE NAME=x.txt\n");
    ClockAt clock(kDay);
    EventLog log(dir.executable());
    log.writeEntry(LogInfo, "m");
    EXPECT_TRUE(fileExists(dir.file("x.txt.log.20240131")));
    EXPECT_EQ(readFile(dir.file("x.txt.ndx.20240131")), "0000000000\r\n");
}

TEST(LogEntry, ConfiguredRelativeDirectoryHoldsBothFiles) {
    TestDirectory dir;
    dir.makeSubdirectory("sub");
    // A relative directory counts from the executable's folder and not from the process's current
    // directory, which this test never sets.
    writeFile(dir.file("kc_service.ini"), "[TRACE]\nLOG FILE NAME=sub" + sep + "name\n");
    ClockAt clock(kDay);
    EventLog log(dir.executable());
    log.setIdentity("n", "a");
    log.writeEntry(LogInfo, "m");
    EXPECT_EQ(readFile(dir.file("sub" + sep + "name.log.20240131")),
              "n\ta\t31.01.2024\t09:05:07\t2\tm\r\n");
    EXPECT_EQ(readFile(dir.file("sub" + sep + "name.ndx.20240131")), "0000000000\r\n");
}

TEST(LogEntry, TextsAreWrittenInCodePage1250) {
    TestDirectory dir;
    ClockAt clock(kDay);
    EventLog log(dir.executable());
    log.setIdentity("n", "a");
    // The size is that of the literal with its terminator. In UTF-8 each of these letters takes
    // two bytes and in code page 1250 one, so 19 bytes are more than enough for the 10 converted
    // ones and a terminator.
    static constexpr kc::text::Cp1250<sizeof("čćž Đđ ŠšŽ")> letters{"čćž Đđ ŠšŽ"};
    log.writeEntry(LogInfo, kc::text::kSending, letters);
    // The literal is split after \x8A because a hex escape takes in every hex digit that follows,
    // and the "a" of "alje" is one.
    EXPECT_EQ(readFile(filesOf(log, kDay).log),
              "n\ta\t31.01.2024\t09:05:07\t2\t\x8A" "alje se zahtjev\t"
              "\xE8\xE6\x9E \xD0\xF0 \x8A\x9A\x8E\r\n");
}

TEST(LogEntry, OverlongLineIsCutAndStillEndsTheLine) {
    TestDirectory dir;
    ClockAt clock(kDay);
    EventLog log(dir.executable());
    log.setIdentity("n", "a");
    // The message alone is longer than the line limit, so nothing of the detail reaches the file.
    log.writeEntry(LogInfo, std::string(20000, 'm').c_str(), std::string(20000, 'd').c_str());
    log.writeEntry(LogInfo, "next");
    Files files = filesOf(log, kDay);
    std::string content = readFile(files.log);
    const std::string head = "n\ta\t31.01.2024\t09:05:07\t2\t";
    // The cut line takes 16383 bytes with its CRLF: 26 for the head, 16355 of the message and 2
    // for the line end. The second line adds the 26 of its head and 6 for "next" and CRLF. This is
    // an ASSERT because the substr calls below throw when the content is too short for their
    // start.
    ASSERT_EQ(content.size(), 16383u + head.size() + 6);
    EXPECT_EQ(content.substr(0, head.size() + 3), head + "mmm");
    EXPECT_EQ(content.substr(16383 - 3, 3), "m\r\n");
    EXPECT_EQ(content.substr(16383), head + "next\r\n");
    EXPECT_EQ(readFile(files.index), record(0) + record(16383));
}

TEST(LogEntry, PathThatDoesNotFitIsNotCutButReported) {
    TestDirectory dir;
    // A value of 1000 bytes is below the 1023 at which settings values are cut, so the name
    // arrives whole and it is the composed path that does not fit.
    writeFile(dir.file("kc_service.ini"), "[TRACE]\nLOG FILE NAME=" + std::string(1000, 'n') + "\n");
    ClockAt clock(kDay);
    EventLog log(dir.executable());
    testing::internal::CaptureStdout();
    log.writeEntry(LogInfo, "m");
    std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 tests for a prefix: the message must begin with the directory's path,
    // and what follows is left open.
    EXPECT_EQ(out.rfind("Can't open " + dir.path(), 0), 0u) << out;
    // Nothing but the settings file: a cut path would have named some other file.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// Level -1 is none of the levels used here (0, 1 and 2), so it shows an observer that was not
// called. hadDetail is kept apart from detail because a null detail and an empty one are both
// stored as "".
struct Seen {
    int calls = 0;
    int level = -1;
    std::string message;
    bool hadDetail = false;
    std::string detail;
    std::string logWhenCalled;
    std::string path;
};
// Copies the texts, so the checks do not depend on the caller's pointers after the call. Reading
// the log file from inside the callback is what proves the order: the entry's line must already be
// in the file at that moment. The context must be a Seen whose path is set.
void observe(void* context, const EventLog& channel, int level, const char* message,
             const char* detail) {
    auto* seen = static_cast<Seen*>(context);
    ++seen->calls;
    seen->level = level;
    seen->message = message;
    seen->hadDetail = detail != nullptr;
    seen->detail = detail ? detail : "";
    seen->logWhenCalled = readFile(seen->path);
}

TEST(LogObserver, SeesEachEntryAfterItsLineIsWritten) {
    TestDirectory dir;
    ClockAt clock(kDay);
    EventLog log(dir.executable());
    log.setIdentity("n", "a");
    Seen seen;
    seen.path = filesOf(log, kDay).log;
    // The observer is static and so is shared by all EventLog objects; the path is filled in
    // before it is set because the first call already reads that file.
    EventLog::setObserver(observe, &seen);
    log.writeEntry(LogWarning, "m", nullptr);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.level, LogWarning);
    EXPECT_EQ(seen.message, "m");
    EXPECT_FALSE(seen.hadDetail);
    EXPECT_EQ(seen.logWhenCalled, "n\ta\t31.01.2024\t09:05:07\t1\tm\r\n");
    log.writeEntry(LogInfo, "m2", "");
    EXPECT_TRUE(seen.hadDetail);
    EXPECT_EQ(seen.detail, "");
    // The observer must be removed before seen goes out of scope, or a later entry would write
    // through a dangling pointer. The count staying at 2 shows that the removal took effect.
    EventLog::setObserver(nullptr, nullptr);
    log.writeEntry(LogInfo, "unseen");
    EXPECT_EQ(seen.calls, 2);
}

}  // namespace
