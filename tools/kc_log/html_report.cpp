#include "kc_log/html_report.h"
#include "kc_log/uncertain_cards.h"

#include <algorithm>
#include <cstdio>

#include "kc_log/entry_text.h"
#include "kc_log/glossary.h"
#include "kc_log/summary_text.h"

namespace kc::kclog {
namespace {

const char* const kOutcomeNames[kOutcomes] = {"answered OK", "answered with an error", "given up",
                                              "refused"};
const char* const kOutcomeColours[kOutcomes] = {"#2e7d32", "#ef6c00", "#c62828", "#757575"};

std::string num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// A count for an axis: whole when it is whole.
std::string count(double v) {
    char text[32];
    std::snprintf(text, sizeof text, v == static_cast<double>(static_cast<long long>(v)) ? "%.0f" : "%.1f", v);
    return text;
}

std::string duration(int seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

std::string cell(const std::string& utf8) { return "<td>" + htmlEscape(utf8) + "</td>"; }
std::string cell(std::int64_t n) { return "<td class=n>" + std::to_string(n) + "</td>"; }

// The hours the chart and the timeline span: those of the log's entries.
struct Hours {
    int first = 0, last = 0;
    int count() const { return last - first + 1; }
};

Hours hoursOf(const DaySummary& day) {
    Hours h;
    if (day.firstSecond < 0) return h;
    h.first = day.firstSecond / 3600;
    h.last = std::max(h.first, day.lastSecond / 3600);
    return h;
}

std::string chart(const DaySummary& day, const Hours& hours) {
    std::array<std::array<std::int64_t, kOutcomes>, 24> total{};
    for (const ChannelSummary& c : day.channels) {
        for (int h = 0; h < 24; ++h) {
            for (int o = 0; o < kOutcomes; ++o) total[h][o] += c.perHour[h][o];
        }
    }
    std::int64_t most = 1;
    for (int h = hours.first; h <= hours.last; ++h) {
        std::int64_t sum = 0;
        for (int o = 0; o < kOutcomes; ++o) sum += total[h][o];
        most = std::max(most, sum);
    }
    most = (most + 3) / 4 * 4;  // whole numbers at the four grid lines
    const double left = 60, top = 20, height = 240, bar = std::min(60.0, 720.0 / hours.count());
    const double width = std::max(bar * hours.count(), 360.0);
    std::string svg = "<svg width='" + num(left + width + 20) +
                      "' height='" + num(top + height + 50) + "' role='img' aria-label='requests per hour'>\n";
    // Axis and four grid lines with their counts.
    for (int g = 0; g <= 4; ++g) {
        double y = top + height - height * g / 4;
        svg += "<line x1='" + num(left) + "' y1='" + num(y) + "' x2='" + num(left + width) + "' y2='" +
               num(y) + "' stroke='#ddd'/>";
        svg += "<text x='" + num(left - 6) + "' y='" + num(y + 4) + "' text-anchor='end'>" +
               count(static_cast<double>(most) * g / 4) + "</text>\n";
    }
    for (int h = hours.first; h <= hours.last; ++h) {
        double x = left + bar * (h - hours.first);
        double y = top + height;
        std::string tip = (h < 10 ? "0" : "") + std::to_string(h) + ":00";
        for (int o = 0; o < kOutcomes; ++o) {
            if (total[h][o] == 0) continue;
            double hgt = height * static_cast<double>(total[h][o]) / static_cast<double>(most);
            y -= hgt;
            svg += "<rect x='" + num(x + 2) + "' y='" + num(y) + "' width='" + num(bar - 4) + "' height='" +
                   num(hgt) + "' fill='" + kOutcomeColours[o] + "'><title>" + tip + " " + kOutcomeNames[o] +
                   ": " + std::to_string(total[h][o]) + "</title></rect>";
        }
        svg += "<text x='" + num(x + bar / 2) + "' y='" + num(top + height + 16) + "' text-anchor='middle'>" +
               tip + "</text>\n";
    }
    svg += "<text x='" + num(left) + "' y='" + num(top + height + 40) + "'>hour of the day (local time of the log)</text>";
    svg += "<text x='14' y='" + num(top + height / 2) + "' text-anchor='middle' transform='rotate(-90 14 " +
           num(top + height / 2) + ")'>requests ended in the hour</text>";
    svg += "</svg>\n";
    std::string legend = "<p class=legend>";
    for (int o = 0; o < kOutcomes; ++o) {
        legend += "<span><i style='background:" + std::string(kOutcomeColours[o]) + "'></i>" +
                  kOutcomeNames[o] + "</span> ";
    }
    return svg + legend + "</p>\n";
}

const char* stateName(LinkState s) {
    switch (s) {
        case LinkState::Up: return "link up";
        case LinkState::Down: return "link down";
        case LinkState::Stopped: return "protocol stopped";
        default: return "not known (no start in this log)";
    }
}

const char* stateColour(LinkState s) {
    switch (s) {
        case LinkState::Up: return "#2e7d32";
        case LinkState::Down: return "#c62828";
        case LinkState::Stopped: return "#9e9e9e";
        default: return "#e0e0e0";
    }
}

// The span the timeline shows: whole hours for a long log, the entries'
// own span (with finer ticks) for a short one.
struct Span {
    int from = 0, to = 1, tick = 3600;
};

Span spanOf(const DaySummary& day, const Hours& hours) {
    Span s;
    int length = day.lastSecond - day.firstSecond;
    if (day.firstSecond < 0 || length >= 2 * 3600) {
        s.from = hours.first * 3600;
        s.to = (hours.last + 1) * 3600;
        return s;
    }
    const int ticks[] = {1, 5, 10, 30, 60, 300, 600, 1800};
    s.tick = 3600;
    for (int t : ticks) {
        if (length / t <= 12) {
            s.tick = t;
            break;
        }
    }
    s.from = day.firstSecond / s.tick * s.tick;
    s.to = std::max(s.from + s.tick, (day.lastSecond / s.tick + 1) * s.tick);
    return s;
}

std::string timeline(const ChannelSummary& c, const Span& span) {
    const double left = 60, width = 720, height = 28;
    auto xOf = [&](int second) { return left + width * (second - span.from) / (span.to - span.from); };
    std::string svg = "<svg width='" + num(left + width + 40) + "' height='" + num(height + 30) + "'>\n";
    svg += "<rect x='" + num(left) + "' y='0' width='" + num(width) + "' height='" + num(height) +
           "' fill='#f5f5f5'/>";
    for (const Interval& i : c.timeline) {
        double x = xOf(i.from);
        double w = std::max(1.0, xOf(i.to) - x);
        svg += "<rect x='" + num(x) + "' y='0' width='" + num(w) + "' height='" + num(height) + "' fill='" +
               stateColour(i.state) + "'><title>" + clockText(i.from) + " to " + clockText(i.to) + ": " +
               stateName(i.state) + "</title></rect>";
    }
    for (int t = span.from; t <= span.to; t += span.tick) {
        double x = xOf(t);
        std::string label = t >= 86400 ? "24:00:00" : clockText(t);
        if (span.tick >= 60) label = label.substr(0, 5);
        svg += "<line x1='" + num(x) + "' y1='0' x2='" + num(x) + "' y2='" + num(height + 4) +
               "' stroke='#555'/><text x='" + num(x) + "' y='" + num(height + 18) + "' text-anchor='middle'>" +
               label + "</text>";
    }
    return svg + "</svg>\n";
}

std::string failureTable(const std::vector<Failure>& failures, const char* what, const char* empty) {
    if (failures.empty()) return std::string("<p>") + empty + "</p>\n";
    std::string t = "<table><tr><th>time</th><th>channel</th><th>what</th><th>" + std::string(what) + "</th><th>reason</th></tr>\n";
    for (const Failure& f : failures) {
        std::string reason = readable(f.reason);
        std::string gloss = englishGloss(f.reason);
        std::string descriptionGloss = englishGloss(f.description);
        t += "<tr>" + cell(clockText(f.at)) + cell(readable(f.channel)) + cell(f.kind) + "<td>" +
             htmlEscape(readable(f.description)) +
             (descriptionGloss.empty() ? "" : " <span class=en>(" + htmlEscape(readable(descriptionGloss)) + ")</span>") +
             "</td><td>" + htmlEscape(reason) +
             (gloss.empty() ? "" : " <span class=en>(" + htmlEscape(readable(gloss)) + ")</span>") +
             "</td></tr>\n";
    }
    return t + "</table>\n";
}

}  // namespace

std::string htmlEscape(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string htmlReport(const DaySummary& day, const ReportInput& input) {
    Hours hours = hoursOf(day);
    std::string h =
        "<!DOCTYPE html>\n<html lang=en><head><meta charset='utf-8'>\n<title>" + htmlEscape(input.title) +
        "</title>\n<style>\nbody{font-family:sans-serif;margin:1.5em;color:#222}\n"
        "table{border-collapse:collapse;margin:.5em 0 1.5em}td,th{border:1px solid #ccc;padding:3px 8px;"
        "text-align:left;vertical-align:top}td.n{text-align:right}th{background:#eee}\n"
        "svg text{font-size:11px;fill:#333}.legend span{margin-right:1.2em}.legend i{display:inline-block;"
        "width:12px;height:12px;margin-right:4px;vertical-align:middle}.en{color:#666}\n"
        ".notes{background:#fff3e0;padding:.5em 1em;border-left:4px solid #ef6c00}\n</style></head><body>\n";
    h += "<h1>" + htmlEscape(input.title) + "</h1>\n<p>Read from: ";
    for (std::size_t i = 0; i < input.sources.size(); ++i) {
        h += (i > 0 ? ", " : "") + std::string("<code>") + htmlEscape(input.sources[i]) + "</code>";
    }
    h += ". " + std::to_string(day.entries) + " entries";
    if (day.firstSecond >= 0) {
        h += " from " + clockText(day.firstSecond) + " to " + clockText(day.lastSecond);
    }
    h += ".</p>\n";
    // What the front desk must act on comes first.
    h += cardsToCheckHtml(day);
    std::string programs = programsText(day);
    if (!programs.empty()) h += "<p class=notes>" + htmlEscape(programs) + "</p>\n";
    std::string wire = wireTraceText(day);
    if (!wire.empty()) h += "<p>" + htmlEscape(wire) + "</p>\n";
    if (!input.notes.empty()) {
        h += "<div class=notes><p><b>This day is incomplete.</b> The counts below are only what the files hold; "
             "what the reader found wrong with them:</p><ul>";
        for (const std::string& n : input.notes) h += "<li>" + htmlEscape(n) + "</li>";
        h += "</ul></div>\n";
    }

    h += "<h2>Summary</h2>\n<table><tr><th>channel</th><th>sent</th><th>resent</th><th>answered OK</th>"
         "<th>answered with an error</th><th>given up</th><th>refused</th><th>out at a stop</th>"
         "<th>late answers</th><th>cards to check</th><th>link starts</th><th>link breaks</th><th>longest without a link</th></tr>\n";
    std::vector<const ChannelSummary*> shown;
    for (const ChannelSummary& c : day.channels) {
        // Channels without requests or a link (the loader's) have nothing to show.
        if (c.sent + c.resent + c.refused + c.linkStarts + c.linkBreaks + c.failedStarts > 0 || c.longestDown >= 0) {
            shown.push_back(&c);
        }
    }
    for (const ChannelSummary* shownChannel : shown) {
        const ChannelSummary& c = *shownChannel;
        std::string longest = c.longestDown < 0 ? "-" : c.linkStarts == 0 ? "never up" : duration(c.longestDown) + " from " +
                                                            clockText(c.longestDownFrom) +
                                                            (c.longestDownOpen ? " (still down at the end)" : "");
        h += "<tr>" + cell(readable(channelLabel(c.name, c.address))) + cell(c.sent) + cell(c.resent) +
             cell(c.answeredOk) + cell(c.answeredError) + cell(c.givenUp) + cell(c.refused) +
             cell(c.releasedAtStop) + cell(c.lateAnswers) + cell(c.cardsToCheck) + cell(c.linkStarts) + cell(c.linkBreaks) +
             cell(longest) + "</tr>\n";
    }
    h += "</table>\n";

    if (!day.answerTimes.empty()) {
        h += "<h2>Answer times against the waits in force</h2>\n<table><tr><th>type</th><th>answers</th>"
             "<th>typical</th><th>slowest</th><th>later than the wait</th><th>the wait in force</th></tr>\n";
        std::string advice;
        for (const AnswerTimes& a : day.answerTimes) {
            std::string waits;
            for (int w : a.timeoutsInForce) waits += (waits.empty() ? "" : ", ") + std::to_string(w) + " s";
            h += "<tr>" + cell(a.type) + cell(static_cast<std::int64_t>(a.seconds.size())) +
                 cell(std::to_string(a.typical()) + " s") + cell(std::to_string(a.slowest()) + " s") +
                 cell(a.afterTimeout) + cell(std::string(timeoutNameFor(a.type)) + " " +
                                             (waits.empty() ? "not in the log" : waits)) + "</tr>\n";
            std::string one = answerAdvice(a);
            if (!one.empty()) advice += "<p class=notes>" + htmlEscape(a.type + ": " + one) + "</p>\n";
        }
        h += "</table>\n" + advice;
    }

    h += "<h2>Requests per hour, by outcome</h2>\n" + chart(day, hours);

    h += "<h2>The link along the day</h2>\n<p class=legend>";
    for (LinkState s : {LinkState::Up, LinkState::Down, LinkState::Stopped, LinkState::Unknown}) {
        h += "<span><i style='background:" + std::string(stateColour(s)) + "'></i>" + stateName(s) + "</span> ";
    }
    h += "</p>\n";
    Span span = spanOf(day, hours);
    for (const ChannelSummary* shownChannel : shown) {
        const ChannelSummary& c = *shownChannel;
        h += "<h3>" + htmlEscape(readable(channelLabel(c.name, c.address))) + "</h3>\n" + timeline(c, span);
        std::string downs;
        for (const Interval& i : c.timeline) {
            if (i.state != LinkState::Down || i.to <= i.from) continue;
            downs += "<tr>" + cell(clockText(i.from)) + cell(clockText(i.to)) + cell(duration(i.to - i.from)) +
                     "</tr>\n";
        }
        if (!downs.empty()) {
            h += "<table><tr><th>link down from</th><th>to</th><th>for</th></tr>\n" + downs + "</table>\n";
        }
    }

    h += "<h2>Failures</h2>\n" + failureTable(day.failures, "request",
                                                 day.cardsToCheck.empty()
                                                     ? "No request failed."
                                                     : "No request was refused or given up; the cards to check "
                                                       "at the top name the requests whose outcome is uncertain.");
    h += "<h2>Connection problems</h2>\n" +
         failureTable(day.connectionProblems, "line", "No connection problem was logged.");
    if (day.connectionProblemLines > static_cast<std::int64_t>(day.connectionProblems.size())) {
        h += "<p class=notes>The first " + std::to_string(day.connectionProblems.size()) + " of " +
             std::to_string(day.connectionProblemLines) +
             " connection problem lines are listed; <code>kc_log --trouble</code> shows them all.</p>\n";
    }
    h += "<p class=en>Made by kc_log from the day's files alone.</p>\n</body></html>\n";
    return h;
}

}  // namespace kc::kclog
