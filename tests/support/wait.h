// Waiting in tests: generous bounds, so a loaded machine does not make them flaky.
#pragma once

#include <functional>

#include "platform/platform.h"

namespace kc::test {

// Milliseconds of the system's own clock, whatever clock a test installed.
inline std::int64_t realMs() { return platform::defaultSystemCalls().clockMs(); }
// Pauses in real time, whatever sleep a test installed.
inline void realSleepMs(int milliseconds) { platform::defaultSystemCalls().sleepMs(milliseconds); }

// Polls condition every few milliseconds of real time until it holds or
// timeoutMs passes.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    std::int64_t start = realMs();
    while (!condition()) {
        if (realMs() - start > timeoutMs) return condition();
        realSleepMs(2);
    }
    return true;
}

}  // namespace kc::test
