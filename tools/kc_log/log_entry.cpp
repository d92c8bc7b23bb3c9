/*
 * Turns one log line into an Entry with the parser from log/log_line.h, and converts between clock
 * text and seconds of the day, so that parseClock reads back what clockText writes.
 */
#include "kc_log/log_entry.h"

#include <cstdio>

#include "log/log_line.h"

namespace kc::kclog {

Entry parseLine(const std::string& line) {
    Entry e;
    log::ParsedLine parsed;
    if (!log::parseLogLine(line, parsed)) {
        // The time and level stay at their defaults here (midnight, level 0), so look at garbled
        // before using them.
        e.garbled = true;
        e.raw = line;
        return e;
    }
    e.name = std::move(parsed.name);
    e.address = std::move(parsed.address);
    e.day = parsed.stamp.time.day;
    e.month = parsed.stamp.time.month;
    e.year = parsed.stamp.time.year;
    e.hour = parsed.stamp.time.hour;
    e.minute = parsed.stamp.time.minute;
    e.second = parsed.stamp.time.second;
    e.millisecond = parsed.stamp.millisecond;
    e.after = parsed.stamp.after;
    e.level = parsed.level;
    e.message = std::move(parsed.message);
    e.detail = std::move(parsed.detail);
    e.hasDetail = parsed.hasDetail;
    return e;
}

std::string clockText(int secondsOfDay) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", secondsOfDay / 3600, secondsOfDay / 60 % 60,
                  secondsOfDay % 60);
    return text;
}

int parseClock(const std::string& text) {
    log::LineStamp stamp;
    // "17:05" becomes "17:05:00", which gives 61500. The length test below keeps longer text out,
    // whatever else parseTimeColumn accepts.
    std::string full = text.size() == 5 ? text + ":00" : text;
    if (full.size() != 8 || !log::parseTimeColumn(full, stamp)) return -1;
    return stamp.time.hour * 3600 + stamp.time.minute * 60 + stamp.time.second;
}

}  // namespace kc::kclog
