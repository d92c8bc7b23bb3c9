/*
 * Takes one reading of the platform's local time as a log stamp, and renders stamps as clock text
 * or as a day number.
 */
#include "local_stamp.h"

#include <cstdio>

#include "platform/platform.h"

namespace kc::tcp {

// One reading of the platform's local time, milliseconds included.
log::LineStamp localStampNow() {
    log::LineStamp stamp;
    stamp.time = platform::localTime();
    stamp.millisecond = stamp.time.millisecond;
    return stamp;
}

std::string clockText(const log::LineStamp& stamp) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", stamp.time.hour, stamp.time.minute,
                  stamp.time.second, stamp.millisecond < 0 ? 0 : stamp.millisecond % 1000);
    return text;
}

int dayNumber(const log::LineStamp& stamp) {
    // Month and day take two decimal digits each, so a later day gives a larger number.
    return stamp.time.year * 10000 + stamp.time.month * 100 + stamp.time.day;
}

}  // namespace kc::tcp
