// StateFlag: every query pauses 1 ms, and no thread waits for another's
// pause. The pause is made to last until the test lets it go, so a set or
// a second query that had to wait for it would never return.
#include "common/state_flag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "held_pauses.h"
#include "simulated_time.h"

namespace {

// Generous: a call that does not wait returns in microseconds.
constexpr auto kNoWait = std::chrono::seconds(20);

TEST(StateFlag, QueriesSeeTheLowByteOfWhatWasSet) {
    kc::test::SimulatedTime time;
    kc::StateFlag flag;
    EXPECT_TRUE(flag.isClear());
    flag.set(0x100);  // low byte zero
    EXPECT_TRUE(flag.isClear());
    flag.set(0x2301);
    EXPECT_FALSE(flag.isClear());
    EXPECT_TRUE(flag.equals(1));
    EXPECT_TRUE(flag.equals(0x101));
    EXPECT_FALSE(flag.equals(2));
}

TEST(StateFlag, EveryQueryPausesOneMillisecond) {
    kc::test::SimulatedTime time;
    kc::StateFlag flag;
    flag.isClear();
    flag.equals(1);
    EXPECT_EQ(time.pauses(), (std::vector<int>{1, 1}));
}

TEST(StateFlag, ASetNeverWaitsForAPausingQuery) {
    kc::test::HeldPauses pauses;
    kc::StateFlag flag;
    auto query = std::async(std::launch::async, [&] { return flag.isClear(); });
    ASSERT_TRUE(pauses.waitForSleepers(1));
    auto set = std::async(std::launch::async, [&] { flag.set(1); });
    EXPECT_EQ(set.wait_for(kNoWait), std::future_status::ready);
    // The query that began before the set reports what it read then.
    pauses.release();
    EXPECT_TRUE(query.get());
    EXPECT_FALSE(flag.isClear());
}

TEST(StateFlag, QueriesOfManyThreadsPauseSideBySide) {
    kc::test::HeldPauses pauses;
    kc::StateFlag flag;
    flag.set(1);
    constexpr int kThreads = 8;
    std::future<bool> queries[kThreads];
    for (auto& q : queries) q = std::async(std::launch::async, [&] { return flag.equals(1); });
    // All of them are in their pause at once: none waits for another's.
    EXPECT_TRUE(pauses.waitForSleepers(kThreads));
    pauses.release();
    for (auto& q : queries) EXPECT_TRUE(q.get());
}

}  // namespace
