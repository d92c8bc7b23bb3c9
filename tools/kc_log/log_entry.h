// One entry of a day's log (the protocol's or the TCP module's: both write
// the same columns), parsed from its line. A line that does not have the
// columns is kept as garbled, with its bytes, so a reader sees where it was.
#pragma once

#include <cstdint>
#include <string>

namespace kc::kclog {

enum class Source { Protocol, Tcp };

struct Entry {
    Source source = Source::Protocol;
    std::int64_t number = 0;  // 1 for the first entry of the file; 0 when unknown
    std::int64_t offset = 0;  // byte offset of the line in its file
    std::string name;
    std::string address;
    int day = 0, month = 0, year = 0;
    int hour = 0, minute = 0, second = 0;
    int millisecond = -1;  // the TCP module's lines: -1 when not given
    long long after = -1;  // the TCP module's lines: protocol entries before its event
    int level = 0;
    std::string message;  // code page 1250, as in the file
    std::string detail;
    bool hasDetail = false;
    bool garbled = false;  // the columns are not there; raw holds the line
    bool torn = false;     // the line has no line end: its write was cut short
    std::string raw;       // the line without its line end (garbled lines only)
    // More than 0: no line, but the place of this many entries the index
    // lists and the log has no bytes for (garbled is set; raw says it).
    std::int64_t lost = 0;

    int secondsOfDay() const { return hour * 3600 + minute * 60 + second; }
};

// Parses one line without its CR LF, by the columns the writer's own
// definition gives (src/log/log_line.h).
Entry parseLine(const std::string& line);

// "HH:MM:SS" of a number of seconds (0 to 86399).
std::string clockText(int secondsOfDay);

// "HH:MM" or "HH:MM:SS" to seconds of the day; -1 when it is neither.
int parseClock(const std::string& text);

}  // namespace kc::kclog
