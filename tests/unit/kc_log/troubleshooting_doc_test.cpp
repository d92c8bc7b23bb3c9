// docs/troubleshooting.md lists every text the modules write, each in a row
// of its chapter "Every text the modules write": a text added to a message
// table without its meaning and what to do fails here.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "console/cp1250.h"
#include "log/messages.h"
#include "tcp/tcp_messages.h"

namespace {

// The rows of the chapter's tables ("| ... |" lines), one string.
std::string tableRowsOfTheTextsChapter() {
    std::ifstream file(KC_TROUBLESHOOTING_MD, std::ios::binary);
    std::stringstream all;
    all << file.rdbuf();
    std::string doc = all.str();
    std::size_t from = doc.find("## Every text the modules write");
    if (from == std::string::npos) return std::string();
    std::size_t to = doc.find("\n## ", from + 1);
    std::istringstream chapter(doc.substr(from, to == std::string::npos ? std::string::npos : to - from));
    std::string rows, line;
    while (std::getline(chapter, line)) {
        if (line.rfind("|", 0) == 0) rows += line + "\n";
    }
    return rows;
}

// A text as a row quotes it: in backticks, a conversion's place holding a
// letter of the doc's own, so only the part before the '%' is looked for.
std::string asQuoted(const std::string& utf8) {
    std::size_t percent = utf8.find('%');
    return "`" + (percent == std::string::npos ? utf8 + "`" : utf8.substr(0, percent));
}

TEST(TroubleshootingDoc, ListsEveryTextOfBothTables) {
    const std::string rows = tableRowsOfTheTextsChapter();
    ASSERT_FALSE(rows.empty()) << KC_TROUBLESHOOTING_MD;
    for (const kc::text::MessageText& row : kc::text::kMessageTexts) {
        std::string text = kc::console::cp1250ToUtf8(row.cp1250);
        // The give-up's two texts differ by a last blank: each is quoted
        // with its own ("`...briše `" and "`...briše`").
        EXPECT_NE(rows.find(asQuoted(text)), std::string::npos) << row.name << ": " << text;
    }
    for (const kc::tcp::messages::MessageText& row : kc::tcp::messages::kMessageTexts) {
        EXPECT_NE(rows.find(asQuoted(row.text)), std::string::npos) << row.name << ": " << row.text;
    }
}

}  // namespace
