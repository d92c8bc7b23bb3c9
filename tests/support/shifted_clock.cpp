#include "shifted_clock.h"

#include <atomic>

namespace kc::test {

namespace {

// One clock for the process: the system-call table has one slot.
std::atomic<std::int64_t> offsetMs{0};

std::int64_t shiftedClock() { return platform::defaultSystemCalls().clockMs() + offsetMs.load(); }

}  // namespace

ShiftedClock::ShiftedClock() : saved_(platform::systemCalls()) {
    offsetMs = 0;
    platform::SystemCalls calls = saved_;
    calls.clockMs = &shiftedClock;
    platform::setSystemCalls(calls);
}

ShiftedClock::~ShiftedClock() { platform::setSystemCalls(saved_); }

void ShiftedClock::advance(std::int64_t milliseconds) { offsetMs += milliseconds; }

}  // namespace kc::test
