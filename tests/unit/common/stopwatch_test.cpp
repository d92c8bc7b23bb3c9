// Stopwatch on simulated time: elapsed time is whole however long the
// interval, also when the clock's reading crosses 2^31 and 2^32 ms.
#include "common/stopwatch.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "simulated_time.h"

namespace {

// Written as 64-bit values because 1 << 31 does not fit a 32-bit int, and the sums below go past
// 2^32.
constexpr std::int64_t k2To31 = std::int64_t{1} << 31;
constexpr std::int64_t k2To32 = std::int64_t{1} << 32;

TEST(Stopwatch, ElapsedIsTheTimeSinceTheRestart) {
    kc::test::SimulatedTime time(5000);
    kc::Stopwatch watch;
    EXPECT_EQ(watch.restart(), 5000);
    time.advance(11000);
    EXPECT_EQ(watch.elapsed(), 11000);
}

TEST(Stopwatch, IntervalsOf2To31MillisecondsAndMoreAreWhole) {
    kc::test::SimulatedTime time(0);
    kc::Stopwatch watch;
    watch.restart();
    // One restart() serves all three readings, so the advances add up: 2^31 - 1, then 2^31, then
    // 2^31 + 2^32.
    time.advance(k2To31 - 1);
    EXPECT_EQ(watch.elapsed(), k2To31 - 1);
    time.advance(1);
    EXPECT_EQ(watch.elapsed(), k2To31);
    time.advance(k2To32);
    EXPECT_EQ(watch.elapsed(), k2To31 + k2To32);
}

TEST(Stopwatch, ReadingsAcross2To31And2To32AreAsAnyOther) {
    // Each start lies 7 ms below a power of two, so advancing 20 ms puts the second reading 13 ms
    // above it.
    for (std::int64_t start : {k2To31 - 7, k2To32 - 7}) {
        kc::test::SimulatedTime time(start);
        kc::Stopwatch watch;
        EXPECT_EQ(watch.restart(), start);
        time.advance(20);
        EXPECT_EQ(watch.elapsed(), 20) << "start " << start;
    }
}

TEST(Stopwatch, ANewStopwatchCountsFromReadingZero) {
    // Without a restart() the whole clock reading counts; a value cut to 32 bits would give 3.
    kc::test::SimulatedTime time(k2To32 + 3);
    kc::Stopwatch watch;
    EXPECT_EQ(watch.elapsed(), k2To32 + 3);
}

}  // namespace
