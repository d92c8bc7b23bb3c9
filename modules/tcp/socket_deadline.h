// Deadlines for the socket layer's waits, the same on every system.
#pragma once

#include <chrono>
#include <climits>

namespace kc::net {

using Clock = std::chrono::steady_clock;

inline Clock::time_point deadlineAfter(int timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
}

// Milliseconds left until deadline, at least 0.
inline int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

}  // namespace kc::net
