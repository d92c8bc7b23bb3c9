// The list of protocol parameters against what the guide tells host authors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/protocol_parameters.h"
#include "test_paths.h"

namespace {

using kc::engine::kProtocolParameters;
using kc::engine::ParameterKind;
using kc::engine::ParameterRow;

// The guide's parameter table: the lines after its heading row and rule.
std::vector<std::string> guideParameterTable() {
    std::ifstream guide(kc::test::binaryDirectory() + "GUIDE.md", std::ios::binary);
    std::vector<std::string> rows;
    std::string line;
    bool inTable = false;
    while (std::getline(guide, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "| Parameter | Meaning | Default when not delivered |") {
            inTable = true;
            std::getline(guide, line);  // the rule under the heading
            continue;
        }
        if (!inTable) continue;
        if (line.empty() || line[0] != '|') break;
        rows.push_back(line);
    }
    return rows;
}

std::string guideRow(const ParameterRow& row) {
    return std::string("| `") + row.name + "` | " + row.meaning + " | " + row.documentedDefault + " |";
}

// A parameter added to the list, or a word changed in either, shows here
// until the guide's section 11 holds the rows exactly as the list renders
// them (the message prints the table to paste).
TEST(ProtocolParameters, TheGuidesTableIsTheListsRowsInItsOrder) {
    std::vector<std::string> expected;
    std::string table = "| Parameter | Meaning | Default when not delivered |\n|---|---|---|\n";
    for (const ParameterRow& row : kProtocolParameters) {
        expected.push_back(guideRow(row));
        table += expected.back() + "\n";
    }
    EXPECT_EQ(guideParameterTable(), expected) << "the guide's table should read:\n" << table;
}

// The guide's default for a number begins with the number the module uses.
TEST(ProtocolParameters, EveryNumbersDocumentedDefaultIsItsDefault) {
    for (const ParameterRow& row : kProtocolParameters) {
        if (row.kind != ParameterKind::kNumber) continue;
        std::string documented = row.documentedDefault;
        documented.erase(0, documented.find_first_not_of('*'));
        ASSERT_FALSE(documented.empty()) << row.name;
        ASSERT_TRUE(documented[0] >= '0' && documented[0] <= '9') << row.name << ": " << row.documentedDefault;
        EXPECT_EQ(std::atol(documented.c_str()), row.defaultValue) << row.name;
    }
}

// A number with an upper bound names the text that logs when a delivered
// value was held to it, and that text has its one %d for the limit.
TEST(ProtocolParameters, EveryBoundedNumberNamesTheTextOfItsLimit) {
    for (const ParameterRow& row : kProtocolParameters) {
        if (row.kind != ParameterKind::kNumber || row.highest == kc::engine::kNoLimit) continue;
        ASSERT_NE(row.limitedFormat, nullptr) << row.name;
        const std::string format = row.limitedFormat;
        EXPECT_NE(format.find("%d"), std::string::npos) << row.name;
        EXPECT_EQ(format.find('%'), format.rfind('%')) << row.name;
    }
}

// Each name once (a second row of one name would never be reached), and
// exactly one row names the communication module.
TEST(ProtocolParameters, NamesAreUniqueAndOneRowNamesTheModule) {
    int modules = 0;
    for (std::size_t i = 0; i < kc::engine::kParameterCount; ++i) {
        if (kProtocolParameters[i].kind == ParameterKind::kModule) ++modules;
        for (std::size_t j = i + 1; j < kc::engine::kParameterCount; ++j) {
            EXPECT_STRCASENE(kProtocolParameters[i].name, kProtocolParameters[j].name);
        }
    }
    EXPECT_EQ(modules, 1);
    EXPECT_STREQ(kc::engine::moduleParameter().name, "COMM DLL");
}

}  // namespace
