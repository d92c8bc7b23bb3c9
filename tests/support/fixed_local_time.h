// A local time of the test's choosing: while a FixedLocalTime lives,
// platform::localTime() reads it (and what set() puts in its place); every
// other system call stays as it was. One at a time per process.
#pragma once

#include "platform/platform.h"

namespace kc::test {

class FixedLocalTime {
public:
    explicit FixedLocalTime(const platform::LocalTime& t);
    ~FixedLocalTime();  // the slot as it was before
    FixedLocalTime(const FixedLocalTime&) = delete;
    FixedLocalTime& operator=(const FixedLocalTime&) = delete;
    void set(const platform::LocalTime& t);

private:
    platform::SystemCalls saved_;
};

}  // namespace kc::test
