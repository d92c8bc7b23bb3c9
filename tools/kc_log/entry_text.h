// Entries as a person reads them: decoded from code page 1250 to UTF-8, with
// every control byte shown as \xHH (so no text from outside, in an older log
// that held them raw, can move the cursor or colour a terminal), and the
// filters of the command line.
#pragma once

#include <string>

#include "kc_log/log_entry.h"

namespace kc::kclog {

// Code page 1250 text to UTF-8, control bytes (below 0x20, and 0x7F) as \xHH.
std::string readable(const std::string& cp1250);

const char* levelName(int level);

struct EntryFormat {
    bool numbers = false;  // "#N" before each entry
    bool english = false;  // the gloss after the message
};

// One line, ending in "\n".
std::string formatEntry(const Entry& entry, const EntryFormat& format);

struct Filter {
    int maxLevel = 2;          // 0 errors only, 1 with warnings, 2 all
    std::string channel;       // part of "name address", letter case aside
    int from = -1, to = -1;    // seconds of the day, both ends included
    std::string text;          // UTF-8: part of the message, detail or gloss
    bool plainLetters = false; // text matches with the accents dropped too
    bool trouble = false;      // only what went wrong, whatever its level
    bool any() const {
        return maxLevel < 2 || !channel.empty() || from >= 0 || to >= 0 || !text.empty() || trouble;
    }
};

// Whether an entry tells of something that went wrong, whatever its level.
bool isTrouble(const Entry& entry);

// Garbled lines pass only a filter that asks nothing, or the trouble view.
bool matches(const Filter& filter, const Entry& entry);

}  // namespace kc::kclog
