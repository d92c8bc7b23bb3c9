// FairLock serves its waiters in the order they came, so a thread that
// leaves and asks again at once never passes one that was already waiting.
#include "common/fair_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "wait.h"

namespace {

TEST(FairLock, WaitersEnterInTheOrderTheyCame) {
    kc::FairLock lock;
    std::mutex orderMutex;
    std::vector<int> order;
    constexpr int kWaiters = 8;
    std::vector<std::future<void>> waiters;
    lock.enter();
    for (int i = 0; i < kWaiters; ++i) {
        waiters.push_back(std::async(std::launch::async, [&, i] {
            kc::FairLock::Guard guard(lock);
            std::lock_guard<std::mutex> record(orderMutex);
            order.push_back(i);
        }));
        // The next waiter comes only once this one is queued.
        ASSERT_TRUE(kc::test::waitUntil([&] { return lock.waiting() == std::uint64_t(i) + 1; }));
    }
    lock.leave();
    for (auto& w : waiters) w.get();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(lock.waiting(), 0u);
}

// A thread that takes the lock again the moment it leaves it, as the
// protocol thread does between two receives, lets a waiter in at its next
// turn.
TEST(FairLock, AThreadThatReentersAtOnceLetsTheWaiterInFirst) {
    kc::FairLock lock;
    std::atomic<bool> stop{false};
    std::atomic<int> turns{0};
    std::atomic<int> turnsWhenQueued{-1};
    lock.enter();
    auto looper = std::async(std::launch::async, [&] {
        while (!stop.load()) {
            kc::FairLock::Guard guard(lock);
            ++turns;
        }
    });
    ASSERT_TRUE(kc::test::waitUntil([&] { return lock.waiting() == 1; }));  // the looper
    auto waiter = std::async(std::launch::async, [&] {
        kc::FairLock::Guard guard(lock);
        turnsWhenQueued = turns.load();
    });
    ASSERT_TRUE(kc::test::waitUntil([&] { return lock.waiting() == 2; }));
    lock.leave();
    waiter.get();
    // The looper, queued first, had one turn; then the waiter came.
    EXPECT_EQ(turnsWhenQueued.load(), 1);
    stop = true;
    looper.get();
}

}  // namespace
