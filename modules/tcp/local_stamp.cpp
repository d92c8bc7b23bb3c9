#include "local_stamp.h"

#include <chrono>
#include <cstdio>

#include "platform/platform.h"

namespace kc::tcp {

// The millisecond part comes from the system clock, the rest from the
// platform's local time; read again when a second began in between, so the
// two always belong together.
log::LineStamp localStampNow() {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    for (int tries = 0;; ++tries) {
        auto before = duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        platform::LocalTime now = platform::localTime();
        auto after = duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        if (before / 1000 != after / 1000 && tries < 3) continue;
        log::LineStamp stamp;
        stamp.time = now;
        stamp.millisecond = static_cast<int>(after % 1000);
        return stamp;
    }
}

std::string clockText(const log::LineStamp& stamp) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", stamp.time.hour, stamp.time.minute,
                  stamp.time.second, stamp.millisecond < 0 ? 0 : stamp.millisecond % 1000);
    return text;
}

int dayNumber(const log::LineStamp& stamp) {
    return stamp.time.year * 10000 + stamp.time.month * 100 + stamp.time.day;
}

}  // namespace kc::tcp
