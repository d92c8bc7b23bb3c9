// kc_service.ini as nobody should write it: arbitrary bytes, a line of
// megabytes, more lines than any settings file has. It is read whole without
// trouble, the one key the log needs is found wherever it is, and a file of
// endless lines cannot make a read take gigabytes.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "log/event_log.h"
#include "log/settings_file.h"
#include "log_test_files.h"

namespace {

using kc::log::EventLog;
using kc::log::SettingsFile;
using kc::logtest::TestDirectory;
using kc::logtest::writeFile;

std::string randomBytes(unsigned seed, std::size_t size) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
}

const std::string kTrace = "\n[TRACE]\nLOG FILE NAME=configured\n";

// The log base name an EventLog takes from a kc_service.ini of these bytes.
std::string baseNameFrom(const std::string& settings) {
    TestDirectory dir;
    writeFile(dir.file("kc_service.ini"), settings);
    return EventLog(dir.executable("Host.exe")).logBaseName();
}

std::size_t recordCount(const SettingsFile& settings) {
    std::size_t n = 0;
    for (auto* s = settings.firstSection(); s != nullptr; s = s->next) {
        ++n;
        for (auto* k = s->firstKey; k != nullptr; k = k->next) ++n;
    }
    return n;
}

struct BadFile {
    const char* label;
    std::string bytes;
    const char* baseName;
};
void PrintTo(const BadFile& c, std::ostream* out) { *out << c.label; }

class SettingsBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(SettingsBadFile, IsReadAndTheKeyIsFoundWhereItCanBe) {
    EXPECT_EQ(baseNameFrom(GetParam().bytes), GetParam().baseName);
}

const std::string kBlankLines(20000, '\n');

std::string repeated(const std::string& line, int times) {
    std::string all;
    all.reserve(line.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) all += line;
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsBadFile,
    ::testing::Values(
        BadFile{"RandomBytes1", randomBytes(1, 65536), "Host.log"},
        BadFile{"RandomBytes2", randomBytes(2, 65536), "Host.log"},
        BadFile{"RandomBytesAroundTheKey", randomBytes(3, 30000) + kTrace + randomBytes(4, 30000),
                "configured.log"},
        BadFile{"OnlyNulBytes", std::string(50000, '\0') + kTrace, "configured.log"},
        BadFile{"FourMegabyteLineBeforeTheKey", std::string(4 << 20, 'x') + kTrace, "configured.log"},
        BadFile{"KeyAmongTheFirstLines", kTrace + kBlankLines, "configured.log"},
        // However many lines come first, the whole file is read.
        BadFile{"KeyAfter20000BlankLines", kBlankLines + kTrace, "configured.log"},
        BadFile{"KeyAfter200000CommentLines", repeated(";a comment\r\n", 200000) + kTrace,
                "configured.log"},
        BadFile{"KeyAfterCommentsUnderManyKeys",
                "[OTHER]\n" + repeated("K=v\n;c\n", 5000) + kTrace, "configured.log"},
        BadFile{"KeyAfterOverlongLines", repeated(std::string(9000, 'x') + "\n", 2000) + kTrace,
                "configured.log"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.label); });

// Values are cut to 1023 bytes, which the channel takes whole.
TEST(SettingsBadFile, FourMegabyteValueIsCut) {
    EXPECT_EQ(baseNameFrom("[TRACE]\nLOG FILE NAME=" + std::string(4 << 20, 'v') + "\n"),
              std::string(1023, 'v') + ".log");
}

// Every line is read, but what is kept stays bounded: at most kMaxRecords
// sections and keys, whatever the file holds (comment lines keep nothing).
TEST(SettingsBadFile, EndlessLinesKeepABoundedNumberOfRecords) {
    TestDirectory dir;
    std::string path = dir.file("kc_service.ini");
    std::string lines = "[S0]\nKEY=first\n";
    for (int i = 2; i < 50000; ++i) lines += i % 2 == 0 ? "[S" + std::to_string(i) + "]\n" : ";c\n";
    lines += "[S0]\nKEY=kept\n";
    writeFile(path, lines);
    SettingsFile settings;
    ASSERT_TRUE(settings.load(path.c_str()));
    EXPECT_EQ(recordCount(settings), SettingsFile::kMaxRecords);
    // Sections S0, S2, ... and the one key: the first kMaxRecords are held.
    const int lastHeld = 2 * static_cast<int>(SettingsFile::kMaxRecords - 2);
    EXPECT_NE(settings.findSection(("S" + std::to_string(lastHeld)).c_str()), nullptr);
    EXPECT_EQ(settings.findSection(("S" + std::to_string(lastHeld + 2)).c_str()), nullptr);
    // A section already held still takes the key lines of its header.
    char value[16];
    int count = 15;
    ASSERT_TRUE(settings.getValue(settings.findSection("S0"), "KEY", value, &count));
    EXPECT_STREQ(value, "kept");
}

// Once no more sections or keys are kept, the key lines under a header of a
// new section go nowhere (not into the section before it), and a key line
// that replaces a value still does.
TEST(SettingsBadFile, LinesPastTheRecordBoundGoNowhereElse) {
    SettingsFile settings;
    SettingsFile::Reader reader(settings);
    std::string lines = "[FIRST]\nA=1\n";
    for (std::size_t i = 2; i < SettingsFile::kMaxRecords; ++i) lines += "K" + std::to_string(i) + "=v\n";
    lines += "[NEW]\nB=2\n[FIRST]\nA=3\nC=4\n";
    reader.feed(lines.data(), lines.size());
    reader.finish();
    EXPECT_EQ(settings.findSection("NEW"), nullptr);
    int count = 0;
    EXPECT_FALSE(settings.getValue(settings.findSection("FIRST"), "B", nullptr, &count));
    EXPECT_FALSE(settings.getValue(settings.findSection("FIRST"), "C", nullptr, &count));
    char value[4];
    count = 3;
    ASSERT_TRUE(settings.getValue(settings.findSection("FIRST"), "A", value, &count));
    EXPECT_STREQ(value, "3");
}

}  // namespace
