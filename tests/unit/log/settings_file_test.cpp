// Reading kc_service.ini: line ends, section and key lines, comments, blanks
// (bytes 0x80-0xFF included), cuts of over-long texts, lookups and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "log/settings_file.h"
#include "log_test_files.h"
#include "nothrow_failure.h"
#include "platform/platform.h"
#include "settings_dump.h"

namespace {

using kc::log::SettingsFile;
using kc::log::SettingsSection;
using kc::logtest::dumpSettings;
using kc::logtest::TestDirectory;
using kc::logtest::writeFile;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// A file whose byte 8192 (the last of the first read chunk) is a CR ending
// the line of key A, followed by `after`.
std::string crAtChunkEnd(const std::string& after) {
    std::string head = "[S]\nA=";
    return head + repeat('v', SettingsFile::kChunkBytes - 1 - head.size()) + "\r" + after;
}

struct ReadCase {
    const char* label;
    std::string input;
    std::string expected;
};
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.label; }

std::vector<ReadCase> readCases() {
    const std::string longValue = repeat('v', 1023);
    return {
        {"EmptyFile", "", ""},
        {"LfEndsALine", "[S]\nA=a\nB=b\n", "[S]\n  A=a\n  B=b\n"},
        {"CrLfEndsOneLine", "[S]\r\nA=a\r\nB=b\r\n", "[S]\n  A=a\n  B=b\n"},
        {"CrCrLfEndsOneLine", "[S]\nA=a\r\r\nB=b", "[S]\n  A=a\n  B=b\n"},
        {"CrAloneEndsALine", "[S]\rA=a\rB=b\r", "[S]\n  A=a\n  B=b\n"},
        {"LfLfEndsTwoLines", "[S]\nA=a\n\nB=b", "[S]\n  A=a\n  B=b\n"},
        {"LfCrEndsTwoLines", "[S]\nA=a\n\rB=b", "[S]\n  A=a\n  B=b\n"},
        {"EmptyRestIsNoLine", "[S]\nA=a\n", "[S]\n  A=a\n"},
        {"CommentAndBlankLinesArePassedOver", ";f\n[S]\n;s\n K=1\n  \t \n;k\n\n[T]\n;t=1\n",
         "[S]\n  K=1\n[T]\n"},
        {"NulEndsTheLineText", std::string("[S]\nK=ab\0cd\n\0L=x\n", 17), "[S]\n  K=ab\n"},
        {"RepeatedAndLowerCaseHeaders", "[TRACE]\nA=1\n[Other]\nB=2\n[trace]\nC=3\nA=4\n",
         "[TRACE]\n  A=4\n  C=3\n[Other]\n  B=2\n"},
        {"TextAfterTheBracketIgnored", "[S] tail ; x\nA=1\n", "[S]\n  A=1\n"},
        {"HeaderWithoutBracket", "[S]\nA=1\n[broken\nB=2\n;c\n[S]\nC=3\n",
         "[S]\n  A=1\n  C=3\n"},
        {"KeyBeforeAnyHeader", "A=1\n;c\n[S]\nB=2\n", "[S]\n  B=2\n"},
        {"KeyWithoutEquals", "[S]\nFLAG\nEMPTY=\n", "[S]\n  FLAG=\n  EMPTY=\n"},
        {"BlanksAroundNameAndValue", "[S]\n  KEY \t =  two words \t\n", "[S]\n  KEY=two words\n"},
        {"HighBytesAreBlanksAtTheEnds", "[S]\nK\xE8 \x9A= \xE8v\xE8x\x9E\xFF\n",
         "[S]\n  K=v\\xE8x\n"},
        {"HighBytesBeforeAHeaderAndAKey", "\xE8 [S]\n\xFF" "K=1\n", "[S]\n  K=1\n"},
        {"OneByteKey", "[S]\na=1\n", "[S]\n  a=1\n"},
        {"LineOfEqualsAndValueIgnored", "[S]\n=1\n", "[S]\n"},
        {"RepeatedKeyReplacesTheValue", "[S]\nK=1\n;a\nk=2\n;b\n", "[S]\n  K=2\n"},
        {"LineCutAt8191Bytes", "[S]\nK" + repeat(' ', 8195) + "=v\nL=2\n", "[S]\n  K=\n  L=2\n"},
        {"LongHeaderLosesItsBracket", "[S]\n[" + repeat('x', 9000) + "]\nA=1\n", "[S]\n"},
        {"LongSectionNameStoredTwice",
         "[" + repeat('S', 300) + "]\nA=1\n[" + repeat('S', 300) + "]\nB=2\n",
         "[" + repeat('S', 255) + "]\n  A=1\n[" + repeat('S', 255) + "]\n  B=2\n"},
        {"SectionNameOf255StoredOnce",
         "[" + repeat('S', 255) + "]\nA=1\n[" + repeat('S', 255) + "]\nB=2\n",
         "[" + repeat('S', 255) + "]\n  A=1\n  B=2\n"},
        {"LongKeyNameCutBeforeLookup",
         "[S]\n" + repeat('K', 300) + "=1\n" + repeat('K', 300) + "=2\n",
         "[S]\n  " + repeat('K', 255) + "=2\n"},
        {"ValueCutAt1023", "[S]\nK=" + repeat('v', 2000) + "\n", "[S]\n  K=" + repeat('v', 1023) + "\n"},
        {"CrLfAcrossChunks", crAtChunkEnd("\nB=next\n"), "[S]\n  A=" + longValue + "\n  B=next\n"},
        {"CrCrLfAcrossChunks", crAtChunkEnd("\r\nB=next"), "[S]\n  A=" + longValue + "\n  B=next\n"},
        {"CrThenTextAcrossChunks", crAtChunkEnd("B=next"), "[S]\n  A=" + longValue + "\n  B=next\n"},
        {"CrLfAfterAChunkOfText",
         "[S]\nA=" + repeat('v', SettingsFile::kChunkBytes - 6) + "\r\nB=next\n",
         "[S]\n  A=" + longValue + "\n  B=next\n"},
    };
}

class SettingsRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsRead, HoldsWhatTheFileSays) {
    TestDirectory dir;
    std::string path = dir.file("kc_service.ini");
    writeFile(path, GetParam().input);
    SettingsFile settings;
    ASSERT_TRUE(settings.load(path.c_str()));
    EXPECT_EQ(dumpSettings(settings), GetParam().expected);
}

TEST_P(SettingsRead, SameContentWhenFedByteByByte) {
    SettingsFile whole;
    {
        SettingsFile::Reader reader(whole);
        reader.feed(GetParam().input.data(), GetParam().input.size());
        reader.finish();
    }
    SettingsFile pieces;
    {
        SettingsFile::Reader reader(pieces);
        for (char c : GetParam().input) reader.feed(&c, 1);
        reader.finish();
    }
    EXPECT_EQ(dumpSettings(whole), GetParam().expected);
    EXPECT_EQ(dumpSettings(pieces), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsRead, ::testing::ValuesIn(readCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(SettingsLookup, SectionsAreFoundIgnoringCaseFirstInListOrder) {
    TestDirectory dir;
    std::string path = dir.file("kc_service.ini");
    writeFile(path, "[Trace]\nA=1\n[" + repeat('L', 300) + "]\n[" + repeat('L', 300) + "]\n");
    SettingsFile settings;
    ASSERT_TRUE(settings.load(path.c_str()));
    SettingsSection* trace = settings.findSection("TRACE");
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(settings.findSection("trace"), trace);
    EXPECT_EQ(settings.findSection("TRACE "), nullptr);
    EXPECT_EQ(settings.findSection(nullptr), nullptr);
    EXPECT_EQ(settings.findSection(repeat('L', 300).c_str()), nullptr);
    SettingsSection* longName = settings.findSection(repeat('l', 255).c_str());
    ASSERT_NE(longName, nullptr);
    EXPECT_EQ(longName, trace->next);
    EXPECT_NE(longName->next, nullptr);
}

struct CountCase {
    const char* label;
    const char* key;
    bool withBuffer;
    int countIn;
    bool result;
    int countOut;
    const char* copied;  // the buffer's text afterwards (copy form)
};
void PrintTo(const CountCase& c, std::ostream* out) { *out << c.label; }

class SettingsGetValue : public ::testing::TestWithParam<CountCase> {};

TEST_P(SettingsGetValue, CountsAndCopies) {
    const CountCase& c = GetParam();
    TestDirectory dir;
    std::string path = dir.file("kc_service.ini");
    writeFile(path, "[S]\nSEVEN=ABCDEFG\nEMPTY=\nBARE\n");
    SettingsFile settings;
    ASSERT_TRUE(settings.load(path.c_str()));
    const SettingsSection* section = settings.findSection("s");
    ASSERT_NE(section, nullptr);

    char buffer[64];
    std::memset(buffer, 'Z', sizeof buffer);
    int count = c.countIn;
    EXPECT_EQ(settings.getValue(section, c.key, c.withBuffer ? buffer : nullptr, &count), c.result);
    EXPECT_EQ(count, c.countOut);
    if (c.copied != nullptr) {
        std::size_t n = std::strlen(c.copied);
        EXPECT_EQ(std::string(buffer, n + 1), std::string(c.copied, n + 1));
        EXPECT_EQ(buffer[n + 1], 'Z') << "wrote past the terminator";
    } else {
        EXPECT_EQ(buffer[0], 'Z') << "the buffer was written";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsGetValue,
    ::testing::Values(CountCase{"LengthForm", "SEVEN", false, 99, true, 7, nullptr},
                      CountCase{"LengthFormIgnoringCase", "seven", false, 0, true, 7, nullptr},
                      CountCase{"CopyFiveOfSeven", "SEVEN", true, 5, true, 6, "ABCDE"},
                      CountCase{"CopySixOfSeven", "SEVEN", true, 6, true, 7, "ABCDEF"},
                      CountCase{"CopyAllSeven", "SEVEN", true, 7, true, 8, "ABCDEFG"},
                      CountCase{"CopyWithRoomToSpare", "SEVEN", true, 40, true, 8, "ABCDEFG"},
                      CountCase{"CopyNothing", "SEVEN", true, 0, true, 1, ""},
                      CountCase{"NegativeCountCopiesNothing", "SEVEN", true, -1, false, 0, nullptr},
                      CountCase{"EmptyValueLength", "EMPTY", false, 5, true, 0, nullptr},
                      CountCase{"EmptyValueCopy", "EMPTY", true, 5, true, 1, ""},
                      CountCase{"KeyWithoutEqualsLength", "BARE", false, 5, true, 0, nullptr},
                      CountCase{"KeyWithoutEqualsCopy", "BARE", true, 5, true, 1, ""},
                      CountCase{"MissingKey", "NONE", true, 5, false, 0, nullptr},
                      CountCase{"NullKey", nullptr, true, 5, false, 0, nullptr}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.label); });

TEST(SettingsGetValue, WithoutSectionOrCount) {
    TestDirectory dir;
    std::string path = dir.file("kc_service.ini");
    writeFile(path, "[S]\nK=V\n");
    SettingsFile settings;
    ASSERT_TRUE(settings.load(path.c_str()));
    char buffer[8] = "xxxxxxx";
    int count = 5;
    EXPECT_FALSE(settings.getValue(nullptr, "K", buffer, &count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(settings.getValue(settings.findSection("S"), "K", buffer, nullptr));
    EXPECT_STREQ(buffer, "xxxxxxx");
}

TEST(SettingsLoad, MissingFileGivesFalseAndEmptiesTheContent) {
    TestDirectory dir;
    std::string path = dir.file("kc_service.ini");
    writeFile(path, ";c\n[S]\nK=V\n");
    SettingsFile settings;
    ASSERT_TRUE(settings.load(path.c_str()));
    ASSERT_NE(settings.firstSection(), nullptr);
    EXPECT_FALSE(settings.load(dir.file("missing.ini").c_str()));
    EXPECT_EQ(dumpSettings(settings), "");
    EXPECT_EQ(settings.findSection("S"), nullptr);
    EXPECT_FALSE(settings.load(nullptr));
}

TEST(SettingsLoad, LoadReplacesAndClearEmpties) {
    TestDirectory dir;
    std::string first = dir.file("first.ini");
    std::string second = dir.file("second.ini");
    writeFile(first, ";one\n[A]\nK=1\n");
    writeFile(second, "[B]\nK=2\n");
    SettingsFile settings;
    ASSERT_TRUE(settings.load(first.c_str()));
    ASSERT_TRUE(settings.load(second.c_str()));
    EXPECT_EQ(dumpSettings(settings), "[B]\n  K=2\n");
    settings.clear();
    EXPECT_EQ(dumpSettings(settings), "");
    EXPECT_EQ(settings.lastSection(), nullptr);
}

// A read that fails after the first chunk: what was read counts, the pending
// line included, and the file still counts as loaded.
int failedReads = 0;
int readOnceThenFail(int fd, void* buffer, unsigned count) {
    if (failedReads++ > 0) {
        kc::platform::setLastError(5);
        return -1;
    }
    return kc::platform::defaultSystemCalls().files.read(fd, buffer, count < 8 ? count : 8);
}

TEST(SettingsLoad, FailedReadEndsTheFile) {
    TestDirectory dir;
    std::string path = dir.file("kc_service.ini");
    writeFile(path, "[S]\nK=12345\n");  // the first read takes "[S]\nK=12"
    kc::platform::FileOps ops = kc::platform::defaultSystemCalls().files;
    ops.read = readOnceThenFail;
    failedReads = 0;
    kc::logtest::FileOpsOverride override(ops);
    SettingsFile settings;
    EXPECT_TRUE(settings.load(path.c_str()));
    EXPECT_EQ(dumpSettings(settings), "[S]\n  K=12\n");
}

int refuseOpen(const char*) {
    kc::platform::setLastError(13);
    return -1;
}

TEST(SettingsLoad, UnopenableFileGivesFalse) {
    TestDirectory dir;
    std::string path = dir.file("kc_service.ini");
    writeFile(path, "[S]\nK=1\n");
    kc::platform::FileOps ops = kc::platform::defaultSystemCalls().files;
    ops.openRead = refuseOpen;
    kc::logtest::FileOpsOverride override(ops);
    SettingsFile settings;
    EXPECT_FALSE(settings.load(path.c_str()));
    EXPECT_EQ(dumpSettings(settings), "");
}

struct MemoryCase {
    const char* label;
    const char* input;
    int succeeding;  // allocations that work before every further one fails
    const char* expected;
};
void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.label; }

class SettingsOutOfMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(SettingsOutOfMemory, GoesOnWithTheNextLine) {
    SettingsFile settings;
    {
        std::string input = GetParam().input;
        kc::test::NothrowFailure failing(GetParam().succeeding);
        SettingsFile::Reader reader(settings);
        reader.feed(input.data(), input.size());
        reader.finish();
    }
    EXPECT_EQ(dumpSettings(settings), GetParam().expected);
}

// The records are allocated in the order of the lines that create them; from
// the record counted by `succeeding` on, every allocation fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsOutOfMemory,
    ::testing::Values(
        MemoryCase{"HeaderDropped", "[S]\nA=1\n[T]\n", 2, "[S]\n  A=1\n"},
        // B fails; A=3 needs no record and still replaces the value.
        MemoryCase{"KeyLineIgnored", "[S]\nA=1\n;x\nB=2\nA=3\n", 2, "[S]\n  A=3\n"},
        MemoryCase{"KeyDropped", "[S]\n;x\nA=1\n", 1, "[S]\n"},
        MemoryCase{"NothingStored", ";c\n[S]\nA=1\n", 0, ""}),
    [](const ::testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.label); });

// After a failed header the key line that follows belongs to the old section.
TEST(SettingsOutOfMemory, FailedRecordsLeaveTheCurrentSectionAndKeyAsDescribed) {
    struct Step {
        const char* line;
        bool allocationWorks;
    };
    const Step steps[] = {
        {"[S]", true}, {"A=1", true}, {"[T]", false},  // header fails: S stays, key none
        {"B=2", true},                                   // goes to S
        {"C=3", false},                                  // key line fails: key none
        {";c", true},                                    // passed over
    };
    SettingsFile settings;
    SettingsSection* section = nullptr;
    kc::log::SettingsKey* key = nullptr;
    for (const Step& step : steps) {
        std::string line = step.line;
        kc::test::NothrowFailure failing(step.allocationWorks ? 1 : 0);
        settings.parseLine(&line[0], section, key);
    }
    EXPECT_EQ(dumpSettings(settings), "[S]\n  A=1\n  B=2\n");
}

}  // namespace
