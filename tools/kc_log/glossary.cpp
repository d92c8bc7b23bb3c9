#include "kc_log/glossary.h"

#include "log/text_match.h"

namespace kc::kclog {

const text::MessageText* moduleText(const std::string& message, std::string* value) {
    return text::findRow(text::kMessageTexts, &text::MessageText::cp1250, message, value);
}

const tcp::messages::MessageText* tcpText(const std::string& message) {
    return text::findRow(tcp::messages::kMessageTexts, &tcp::messages::MessageText::text, message);
}

std::string englishGloss(const std::string& message) {
    std::string value;
    const text::MessageText* row = moduleText(message, &value);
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
    const text::MessageText* row = moduleText(message);
    return row == nullptr ? "" : row->name;
}

}  // namespace kc::kclog
