// Something the harness does at most once a period while it waits (a
// progress line, a look at the connection), on the platform clock's 64-bit
// milliseconds: a machine up for weeks has readings beyond 32 bits.
#pragma once

#include <cstdint>

namespace kc::harness {

class Periodic {
public:
    Periodic(std::int64_t periodMs, std::int64_t startMs) : periodMs_(periodMs), lastMs_(startMs) {}

    // Whether a period has passed since the start or the last time it was due.
    bool due(std::int64_t nowMs) {
        if (nowMs - lastMs_ < periodMs_) return false;
        lastMs_ = nowMs;
        return true;
    }

private:
    std::int64_t periodMs_;
    std::int64_t lastMs_;
};

}  // namespace kc::harness
