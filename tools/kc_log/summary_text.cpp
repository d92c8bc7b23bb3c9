#include "kc_log/summary_text.h"

#include <cstdio>

#include "kc_log/entry_text.h"
#include "kc_log/uncertain_cards.h"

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

std::string waitsText(const std::vector<int>& waits) {
    if (waits.empty()) return "not in the log";
    std::string t;
    for (std::size_t i = 0; i < waits.size(); ++i) t += (i > 0 ? ", " : "") + std::to_string(waits[i]) + " s";
    return t;
}

}  // namespace

const char* timeoutNameFor(const std::string& type) {
    if (type == "KD") return "TIMEOUT";
    if (type == "?") return "TIMEOUT KR or TIMEOUT";
    return "TIMEOUT KR";
}

std::string answerAdvice(const AnswerTimes& t) {
    if (t.afterTimeout == 0) return std::string();
    return std::to_string(t.afterTimeout) + " of " + std::to_string(t.seconds.size()) +
           " answers came later than the module waits (" + timeoutNameFor(t.type) + " " +
           waitsText(t.timeoutsInForce) + "), so those requests were sent again: set " + timeoutNameFor(t.type) +
           " in kc_service.ini above the slowest answer, to " + std::to_string(t.slowest() + 5) +
           " s or more, or have the keycard system answer sooner.";
}

std::string answerTimesText(const DaySummary& day) {
    if (day.answerTimes.empty()) return std::string();
    std::string t = "\nanswer times (from the first send to the answer, to the second)\n";
    char line[160];
    std::snprintf(line, sizeof line, "  %-6s %8s %8s %8s %8s  %s\n", "type", "answers", "typical", "slowest",
                  "late", "the wait in force");
    t += line;
    for (const AnswerTimes& a : day.answerTimes) {
        std::snprintf(line, sizeof line, "  %-6s %8zu %6d s %6d s %8lld  %s %s\n", a.type.c_str(), a.seconds.size(),
                      a.typical(), a.slowest(), static_cast<long long>(a.afterTimeout), timeoutNameFor(a.type),
                      waitsText(a.timeoutsInForce).c_str());
        t += line;
    }
    for (const AnswerTimes& a : day.answerTimes) {
        std::string advice = answerAdvice(a);
        if (!advice.empty()) t += "  " + a.type + ": " + advice + "\n";
    }
    return t;
}

std::string wireTraceText(const DaySummary& day) {
    if (day.wireTrace.empty()) return "";
    return "wire trace " + readable(day.wireTrace) + ": " + std::to_string(day.wireSends) + " request sends, " +
           std::to_string(day.wireSendsInLog) + " of them in the log" +
           (day.wireSends > day.wireSendsInLog ? " (the others are lost from the log: see the notes)" : "") + "\n";
}

std::string programsText(const DaySummary& day) {
    if (!day.programsOverlap) return std::string();
    std::string t = "TWO OR MORE PROGRAMS SHARE THIS LOG:";
    for (const DaySummary::Program& p : day.programs) {
        t += " " + readable(p.name) + " (" + std::to_string(p.starts) + (p.starts == 1 ? " start" : " starts") +
             ", from " + clockText(p.firstAt) + ");";
    }
    t.back() = '.';
    return t + " Their lines are mixed: the counts below are theirs together, and one program's start or "
               "stop is not read as the other's link break or stop.\n";
}

std::string summaryText(const DaySummary& day, const std::vector<std::string>& notes) {
    std::string t;
    if (!notes.empty()) {
        t += "THE DAY IS INCOMPLETE: what follows counts only what the files hold.\n";
        for (const std::string& n : notes) t += "  - " + n + "\n";
        t += "\n";
    }
    if (day.entries == 0) return t + "no entries\n";
    t += cardsToCheckText(day) + "\n";
    t += programsText(day);
    t += "day " + day.date + ", " + std::to_string(day.entries) + " entries from " + clockText(day.firstSecond) +
         " to " + clockText(day.lastSecond) + "\n";
    t += wireTraceText(day);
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
        t += row("cards to check (the list above)", c.cardsToCheck);
        t += row("sends the link broke after", c.sendsNotCounted);
        t += row("broken records received", c.brokenRecords);
        t += row("link starts", c.linkStarts);
        t += row("link breaks", c.linkBreaks);
        t += row("connections broken (TCP log)", c.connectionBreaks);
        t += row("failed link initialisations", c.handshakeFailures);
        t += row("failed starts", c.failedStarts);
        t += "  longest time without a link        ";
        if (c.longestDown < 0) {
            t += "     none\n";
        } else if (c.linkStarts == 0) {
            t += " the link never came up (" + duration(c.longestDown) + " from " + clockText(c.longestDownFrom) + ")\n";
        } else {
            t += " " + duration(c.longestDown) + " from " + clockText(c.longestDownFrom) +
                 (c.longestDownOpen ? ", still down at the log's end" : "") + "\n";
        }
    }
    t += answerTimesText(day);
    if (!day.connectionProblems.empty()) {
        t += "\n" + std::to_string(day.connectionProblemLines) +
             " connection problem line(s); the first at " + clockText(day.connectionProblems.front().at) + "\n";
    }
    return t;
}

}  // namespace kc::kclog
