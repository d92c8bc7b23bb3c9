// The two texts one entry leaves behind: its line in the log file and its
// offset record in the index file.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace kc::log {

// name TAB address TAB DD.MM.YYYY TAB HH:MM:SS TAB level TAB message
// [TAB detail] CR LF into buffer (size bytes, at least 3), each of the four
// texts with its bytes below 0x20 shown as \xHH. Returns the line's
// length. A line that does not fit is cut and still ends in CR LF, so the
// next entry starts a line of its own.
std::size_t formatLogLine(char* buffer, std::size_t size, const char* name, const char* address,
                          const platform::LocalTime& time, int level, const char* message,
                          const char* detail);

// Ten digits with leading zeros and CR LF: 12 bytes for every offset below
// 10^10. Returns the length.
std::size_t formatIndexRecord(char* buffer, std::size_t size, long offset);

}  // namespace kc::log
