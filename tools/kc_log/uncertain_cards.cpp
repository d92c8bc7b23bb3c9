#include "kc_log/uncertain_cards.h"

#include "log/messages.h"

namespace kc::kclog {

bool saysCardMayBeMade(const std::string& message) { return message == text::kCardMayBeMade.c_str(); }

std::int64_t cardsMayBeMade(const DaySummary& day) {
    std::int64_t n = 0;
    for (const ChannelSummary& c : day.channels) n += c.cardMayBeMade;
    return n;
}

std::string uncertainCardsHtml(const DaySummary& day) {
    std::int64_t n = cardsMayBeMade(day);
    if (n == 0) return std::string();
    return "<p class=notes>" + std::to_string(n) +
           (n == 1 ? " request" : " requests") +
           " whose card may have been made (given up, or stopped before the answer came): "
           "have each checked at the keycard PC before it is issued again; the failures below "
           "name them.</p>\n";
}

}  // namespace kc::kclog
