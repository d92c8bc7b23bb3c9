// The module's clock running on the system's own, plus an offset that the
// test moves forward: a pause the module would wait out in real time (a
// reconnect interval) passes at once, while sockets, threads and every other
// wait keep real time. Sleeps stay real.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kc::test {

class ShiftedClock {
public:
    ShiftedClock();
    // Puts back the system calls that were in force before it.
    ~ShiftedClock();
    ShiftedClock(const ShiftedClock&) = delete;
    ShiftedClock& operator=(const ShiftedClock&) = delete;

    // Moves the clock on by milliseconds.
    void advance(std::int64_t milliseconds);

private:
    platform::SystemCalls saved_;
};

}  // namespace kc::test
