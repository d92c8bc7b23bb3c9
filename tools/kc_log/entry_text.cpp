#include "kc_log/entry_text.h"

#include <cstdio>

#include "console/cp1250.h"
#include "kc_log/glossary.h"
#include "log/messages.h"

namespace kc::kclog {
namespace {

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

bool contains(const std::string& haystack, const std::string& lowerNeedle) {
    return lower(haystack).find(lowerNeedle) != std::string::npos;
}

}  // namespace

std::string readable(const std::string& cp1250) {
    std::string escaped;
    escaped.reserve(cp1250.size());
    for (char c : cp1250) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            escaped += hex;
        } else {
            escaped += c;
        }
    }
    return console::cp1250ToUtf8(escaped);
}

const char* levelName(int level) {
    switch (level) {
        case 0: return "ERROR";
        case 1: return "WARN ";
        default: return "info ";
    }
}

std::string formatEntry(const Entry& e, const EntryFormat& format) {
    std::string line;
    if (format.numbers) line += e.number > 0 ? "#" + std::to_string(e.number) + " " : "#? ";
    if (e.lost > 0) {
        return line + clockText(e.secondsOfDay()) + " LOST   (" + readable(e.raw) + ")\n";
    }
    if (e.garbled) {
        line += "??:??:?? ?????  (garbled line at byte " + std::to_string(e.offset) + ") " + readable(e.raw);
        if (e.torn) line += "  (torn: no line end)";
        return line + "\n";
    }
    line += clockText(e.secondsOfDay()) + " " + levelName(e.level) + " " + readable(e.name);
    if (!e.address.empty()) line += " " + readable(e.address);
    line += "  " + readable(e.message);
    if (format.english) {
        std::string gloss = englishGloss(e.message);
        if (!gloss.empty()) line += " [" + readable(gloss) + "]";
    }
    if (e.hasDetail) line += " | " + readable(e.detail);
    if (e.torn) line += "  (torn: no line end)";
    return line + "\n";
}

bool isTrouble(const Entry& e) {
    if (e.garbled || e.torn || e.level == 0) return true;
    if (e.source == Source::Tcp) {
        const tcp::messages::MessageText* row = tcpText(e.message);
        return row != nullptr ? text::isTroubleKind(row->kind) : e.level <= 1;
    }
    const text::MessageText* row = moduleText(e.message);
    // A text of no table (an older module's) is trouble when it warns.
    return row != nullptr ? text::isTroubleKind(row->kind) : e.level <= 1;
}

bool matches(const Filter& f, const Entry& e) {
    if (f.trouble && !isTrouble(e)) return false;
    if (e.garbled) return !f.any() || (f.trouble && f.maxLevel == 2 && f.channel.empty() && f.text.empty());
    if (e.level > f.maxLevel && !f.trouble) return false;
    if (f.from >= 0 && e.secondsOfDay() < f.from) return false;
    if (f.to >= 0 && e.secondsOfDay() > f.to) return false;
    // The channel's name holds the text, or its address begins with it (the
    // loader's address is the module's path, which would match its name).
    if (!f.channel.empty()) {
        std::string wanted = lower(f.channel);
        if (!contains(readable(e.name), wanted) && lower(readable(e.address)).rfind(wanted, 0) != 0) return false;
    }
    if (!f.text.empty()) {
        std::string needle = console::foldCp1250(console::utf8ToCp1250(f.text), f.plainLetters);
        auto holds = [&](const std::string& cp1250) {
            return console::foldCp1250(cp1250, f.plainLetters).find(needle) != std::string::npos;
        };
        if (!holds(e.message) && !holds(e.detail) && !holds(englishGloss(e.message))) return false;
    }
    return true;
}

}  // namespace kc::kclog
