/*
 * Swaps the platform's local time call for a plain function that reads seven process-wide numbers,
 * and puts the saved calls back on destruction.
 */
#include "fixed_local_time.h"

#include <atomic>

namespace kc::test {

namespace {

// Read by any thread of the module while the test sets it.
std::atomic<int> parts[7];

platform::LocalTime readParts() {
    return platform::LocalTime{parts[0], parts[1], parts[2], parts[3],
                               parts[4], parts[5], parts[6]};
}

}  // namespace

// The parts are filled before the swap, so a thread calling in right after it already gets t.
FixedLocalTime::FixedLocalTime(const platform::LocalTime& t) : saved_(platform::systemCalls()) {
    set(t);
    platform::SystemCalls calls = saved_;
    calls.localTime = &readParts;
    platform::setSystemCalls(calls);
}

FixedLocalTime::~FixedLocalTime() { platform::setSystemCalls(saved_); }

void FixedLocalTime::set(const platform::LocalTime& t) {
    const int values[7] = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond};
    for (int i = 0; i < 7; ++i) parts[i] = values[i];
}

}  // namespace kc::test
