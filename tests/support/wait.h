// Waiting in tests: generous bounds, so a loaded machine does not make them flaky.
#pragma once

#include <functional>

#include "platform/platform.h"

namespace kc::test {

// Polls condition every few milliseconds until it holds or timeoutMs passes.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    std::int32_t start = platform::monotonicMs();
    while (!condition()) {
        if (platform::monotonicMs() - start > timeoutMs) return condition();
        platform::sleepMs(2);
    }
    return true;
}

}  // namespace kc::test
