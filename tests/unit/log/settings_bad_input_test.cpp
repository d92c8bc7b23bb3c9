// kc_service.ini as nobody should write it: arbitrary bytes, a line of
// megabytes, more lines than any settings file has. It is read without
// trouble, the one key the log needs is found where it can be, and a file
// of endless lines cannot make a read take gigabytes.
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
    for (auto* c = settings.firstComment(); c != nullptr; c = c->next) ++n;
    for (auto* s = settings.firstSection(); s != nullptr; s = s->next) {
        ++n;
        for (auto* c = s->firstComment; c != nullptr; c = c->next) ++n;
        for (auto* k = s->firstKey; k != nullptr; k = k->next) {
            ++n;
            for (auto* c = k->firstComment; c != nullptr; c = c->next) ++n;
        }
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
        // Lines past the first 10000 are not read: the key there is not found.
        BadFile{"KeyAfter20000BlankLines", kBlankLines + kTrace, "Host.log"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.label); });

// Values are cut to 1023 bytes, which the channel takes whole.
TEST(SettingsBadFile, FourMegabyteValueIsCut) {
    EXPECT_EQ(baseNameFrom("[TRACE]\nLOG FILE NAME=" + std::string(4 << 20, 'v') + "\n"),
              std::string(1023, 'v') + ".log");
}

TEST(SettingsBadFile, EndlessLinesKeepAtMostTheFirst10000) {
    TestDirectory dir;
    std::string path = dir.file("kc_service.ini");
    std::string lines;
    for (int i = 0; i < 50000; ++i) lines += i % 2 == 0 ? "[S" + std::to_string(i) + "]\n" : ";c\n";
    writeFile(path, lines);
    SettingsFile settings;
    ASSERT_TRUE(settings.load(path.c_str()));
    EXPECT_EQ(recordCount(settings), SettingsFile::kMaxLines);
    EXPECT_NE(settings.findSection("S9998"), nullptr);
    EXPECT_EQ(settings.findSection("S10000"), nullptr);
}

}  // namespace
