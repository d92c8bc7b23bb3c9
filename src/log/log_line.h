// The two texts one entry leaves behind: its line in the log file and its
// offset record in the index file. The line's columns are defined here
// once, for the writer and for every reader of the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace kc::log {

// The line's time column: "HH:MM:SS", for a channel that keeps them also
// ".mmm" (milliseconds), and " @N" where N is the number of entries the
// protocol's log of the day held when the entry's event happened (so a
// reader can put the lines of a companion log among the protocol's in the
// order things happened).
struct LineStamp {
    platform::LocalTime time{};
    int millisecond = -1;   // -1: whole seconds only
    long long after = -1;   // -1: not given
};

// name TAB address TAB DD.MM.YYYY TAB time TAB level TAB message
// [TAB detail] CR LF into buffer (size bytes, at least 3), each of the four
// texts with its bytes below 0x20 shown as \xHH. Returns the line's
// length. A line that does not fit is cut and still ends in CR LF, so the
// next entry starts a line of its own.
std::size_t formatLogLine(char* buffer, std::size_t size, const char* name, const char* address,
                          const LineStamp& stamp, int level, const char* message, const char* detail);

// The same with a time of whole seconds (the protocol's own lines).
std::size_t formatLogLine(char* buffer, std::size_t size, const char* name, const char* address,
                          const platform::LocalTime& time, int level, const char* message,
                          const char* detail);

// A line's columns read back. Fields after the seventh (a TAB inside an
// outside text of an older log) stay in the detail.
struct ParsedLine {
    std::string name, address;
    LineStamp stamp;
    int level = 0;
    std::string message, detail;
    bool hasDetail = false;
};

// line without its CR LF. False when it does not have the columns.
bool parseLogLine(const std::string& line, ParsedLine& parsed);

// The time column alone ("HH:MM:SS[.mmm][ @N]"); the date is left alone.
bool parseTimeColumn(const std::string& column, LineStamp& stamp);

// Ten digits with leading zeros and CR LF: 12 bytes for every offset below
// 10^10. Returns the length.
std::size_t formatIndexRecord(char* buffer, std::size_t size, std::int64_t offset);

// The size of one index record.
constexpr std::size_t kIndexRecordSize = 12;

}  // namespace kc::log
