// The harness's pacing of its progress lines and connection looks, with the
// clock's readings on both sides of 32 bits.
#include "harness/periodic.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kc::harness {
namespace {

TEST(Periodic, IsDueOncePerPeriodWhateverTheClockReads) {
    for (std::int64_t start : {std::int64_t{0}, std::int64_t{0x7FFFFFF0}, std::int64_t{0x100000005},
                               std::int64_t{3000000000}}) {
        SCOPED_TRACE(start);
        Periodic every(1000, start);
        int due = 0;
        // Ten seconds in steps of 20 ms, as the harness waits.
        for (std::int64_t now = start + 20; now <= start + 10000; now += 20) due += every.due(now);
        EXPECT_EQ(due, 10);
    }
}

}  // namespace
}  // namespace kc::harness
