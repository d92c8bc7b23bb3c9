// Elapsed milliseconds since a stored reading of the process clock.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kc {

// 64 bits throughout: the clock's reading never wraps, so every interval,
// however long, is whole and every time limit runs out.
class Stopwatch {
public:
    // Stores the current reading and returns it.
    std::int64_t restart() {
        stamp_ = platform::clockMs();
        return stamp_;
    }
    // Milliseconds since the stored reading (0 when never restarted).
    std::int64_t elapsed() const { return platform::clockMs() - stamp_; }

private:
    std::int64_t stamp_ = 0;
};

}  // namespace kc
