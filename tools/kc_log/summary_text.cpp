#include "kc_log/summary_text.h"

#include <cstdio>

#include "kc_log/entry_text.h"

namespace kc::kclog {
namespace {

std::string row(const char* name, std::int64_t value) {
    char text[96];
    std::snprintf(text, sizeof text, "  %-36s %10lld\n", name, static_cast<long long>(value));
    return text;
}

std::string duration(int seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

}  // namespace

std::string summaryText(const DaySummary& day, const std::vector<std::string>& notes) {
    std::string t;
    if (!notes.empty()) {
        t += "THE DAY IS INCOMPLETE: what follows counts only what the files hold.\n";
        for (const std::string& n : notes) t += "  - " + n + "\n";
        t += "\n";
    }
    if (day.entries == 0) return t + "no entries\n";
    t += "day " + day.date + ", " + std::to_string(day.entries) + " entries from " + clockText(day.firstSecond) +
         " to " + clockText(day.lastSecond) + "\n";
    for (const ChannelSummary& c : day.channels) {
        if (c.sent + c.resent + c.refused + c.linkStarts + c.linkBreaks + c.failedStarts == 0 && c.longestDown < 0) continue;
        t += "\n" + readable(channelLabel(c.name, c.address)) + "\n";
        t += row("requests sent", c.sent);
        t += row("resent", c.resent);
        t += row("answered OK", c.answeredOk);
        t += row("answered with an error", c.answeredError);
        t += row("given up", c.givenUp);
        t += row("refused", c.refused);
        t += row("out at a stop (offered again)", c.releasedAtStop);
        t += row("late answers (nothing was out)", c.lateAnswers);
        t += row("card may have been made (check it)", c.cardMayBeMade);
        t += row("link starts", c.linkStarts);
        t += row("link breaks", c.linkBreaks);
        t += row("failed link initialisations", c.handshakeFailures);
        t += row("failed starts", c.failedStarts);
        t += "  longest time without a link        ";
        if (c.longestDown < 0) {
            t += "     none\n";
        } else {
            t += " " + duration(c.longestDown) + " from " + clockText(c.longestDownFrom) +
                 (c.longestDownOpen ? ", still down at the log's end" : "") + "\n";
        }
    }
    if (!day.connectionProblems.empty()) {
        t += "\n" + std::to_string(day.connectionProblems.size()) +
             " connection problem line(s); the first at " + clockText(day.connectionProblems.front().at) + "\n";
    }
    return t;
}

}  // namespace kc::kclog
