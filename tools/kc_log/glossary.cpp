#include "kc_log/glossary.h"

#include <cstring>

#include "log/messages.h"

namespace kc::kclog {
namespace {

const text::MessageText* find(const std::string& message, std::string* value) {
    const text::MessageText* best = nullptr;
    std::size_t bestLength = 0;
    for (const text::MessageText& row : text::kMessageTexts) {
        const char* percent = std::strchr(row.cp1250, '%');
        if (percent == nullptr) {
            if (message == row.cp1250) {
                value->clear();
                return &row;
            }
            continue;
        }
        std::size_t prefix = static_cast<std::size_t>(percent - row.cp1250);
        if (prefix <= bestLength || message.compare(0, prefix, row.cp1250, prefix) != 0) continue;
        best = &row;
        bestLength = prefix;
        // The table's text after the conversion ("%s" or "%lld").
        const char* conversion = percent + 1;
        while (*conversion == 'l' || *conversion == 'h') ++conversion;
        const char* tail = *conversion != '\0' ? conversion + 1 : conversion;
        std::size_t tailLength = std::strlen(tail);
        if (message.size() >= prefix + tailLength &&
            message.compare(message.size() - tailLength, tailLength, tail) == 0) {
            *value = message.substr(prefix, message.size() - prefix - tailLength);
        } else {
            *value = message.substr(prefix);
        }
    }
    return best;
}

}  // namespace

std::string englishGloss(const std::string& message) {
    std::string value;
    const text::MessageText* row = find(message, &value);
    if (row == nullptr) return std::string();
    std::string gloss = row->english;
    std::size_t percent = gloss.find('%');
    if (percent == std::string::npos) return gloss;
    std::size_t end = percent + 1;
    while (end < gloss.size() && (gloss[end] == 'l' || gloss[end] == 'h')) ++end;
    if (end < gloss.size()) ++end;
    return gloss.substr(0, percent) + value + gloss.substr(end);
}

const char* messageName(const std::string& message) {
    std::string value;
    const text::MessageText* row = find(message, &value);
    return row == nullptr ? "" : row->name;
}

}  // namespace kc::kclog
