#include "kc_log/uncertain_cards.h"

#include "kc_log/entry_text.h"
#include "kc_log/html_report.h"

namespace kc::kclog {

std::int64_t cardsMayBeMade(const DaySummary& day) {
    std::int64_t n = 0;
    for (const ChannelSummary& c : day.channels) n += c.cardMayBeMade;
    return n;
}

namespace {

std::string sendsText(const CardToCheck& card) {
    std::string t = std::to_string(card.sends) + (card.sends == 1 ? " send" : " sends");
    if (card.brokenSends > 0) t += ", the link broke after " + std::to_string(card.brokenSends);
    return t;
}

}  // namespace

std::string cardsToCheckText(const DaySummary& day) {
    if (day.cardsToCheck.empty()) return "CARDS TO CHECK: none (no request may have made a second card or none)\n";
    std::string t = "CARDS TO CHECK at the keycard PC: " + std::to_string(day.cardsToCheck.size()) +
                    (day.cardsToCheck.size() == 1 ? " request\n" : " requests\n");
    for (const CardToCheck& card : day.cardsToCheck) {
        t += "  " + clockText(card.at) + "  " + readable(card.description.empty() ? "(no description)" : card.description) +
             "  [" + readable(card.channel) + ", " + sendsText(card) + "]\n";
        t += "      why: " + std::string(checkReasonText(card.reason)) + "\n";
        t += "      do:  " + std::string(frontDeskAction(card.reason)) + "\n";
    }
    return t;
}

std::string cardsToCheckHtml(const DaySummary& day) {
    std::string h = "<section id=cards-to-check><h2>Cards to check</h2>\n";
    if (day.cardsToCheck.empty()) {
        return h + "<p>None: no request may have made a second card or none.</p></section>\n";
    }
    h += "<p class=notes><b>" + std::to_string(day.cardsToCheck.size()) +
         (day.cardsToCheck.size() == 1 ? " request" : " requests") +
         "</b> may have made a second card, or none (for a cancellation: keys cancelled twice, or not "
         "at all). Have each checked at the keycard PC before the card is made or cancelled again.</p>\n"
         "<table><tr><th>time</th><th>request</th><th>channel</th><th>sends</th><th>why</th>"
         "<th>what the front desk does</th></tr>\n";
    for (const CardToCheck& card : day.cardsToCheck) {
        h += "<tr><td>" + clockText(card.at) + "</td><td>" + htmlEscape(readable(card.description)) + "</td><td>" +
             htmlEscape(readable(card.channel)) + "</td><td>" + sendsText(card) + "</td><td>" +
             htmlEscape(checkReasonText(card.reason)) + "</td><td>" + htmlEscape(frontDeskAction(card.reason)) +
             "</td></tr>\n";
    }
    return h + "</table></section>\n";
}

}  // namespace kc::kclog
