// Elapsed milliseconds since a stored reading of the process clock.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kc {

class Stopwatch {
public:
    // Stores the current reading and returns it.
    std::int32_t restart() {
        stamp_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(platform::clockMs()));
        return stamp_;
    }
    // Milliseconds since the stored reading (wrap-safe).
    std::int32_t elapsed() const {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(platform::clockMs()) -
                                         static_cast<std::uint32_t>(stamp_));
    }

private:
    std::int32_t stamp_ = 0;
};

}  // namespace kc
