// The local time with milliseconds, for the module's log and wire trace.
#pragma once

#include <string>

#include "log/log_line.h"

namespace kc::tcp {

// The platform's local time, with the milliseconds of the system clock
// that belong to the same second.
log::LineStamp localStampNow();

// "HH:MM:SS.mmm" of a stamp.
std::string clockText(const log::LineStamp& stamp);

// YYYYMMDD of a stamp's day.
int dayNumber(const log::LineStamp& stamp);

}  // namespace kc::tcp
