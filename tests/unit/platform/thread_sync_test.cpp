// The platform's lock, condition and joinable thread, which the module uses
// in place of the C++ runtime's.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/platform.h"
#include "wait.h"

namespace {

using kc::platform::Condition;
using kc::platform::JoinableThread;
using kc::platform::Lock;
using kc::platform::LockGuard;

// What a thread started in a test sees and does.
struct Shared {
    Lock lock;
    Condition changed;
    int value = 0;  // under lock
    std::atomic<bool> entered{false};
    std::atomic<bool> ended{false};
};

// A thread that tries the lock once: 1 when it got it (and left it again),
// 0 when someone else held it.
struct Probe {
    Lock* lock;
    std::atomic<int> result{-1};
};
void tryTheLock(void* raw) {
    auto* p = static_cast<Probe*>(raw);
    const bool got = p->lock->tryEnter();
    if (got) p->lock->leave();
    p->result.store(got ? 1 : 0);
}
int triedFromAnotherThread(Lock& lock) {
    Probe probe{&lock};
    JoinableThread thread;
    if (!thread.start(&tryTheLock, &probe)) return -1;
    thread.join();
    return probe.result.load();
}

TEST(JoinableThread, JoinReturnsOnlyAfterTheEntryHasEnded) {
    Shared shared;
    JoinableThread thread;
    ASSERT_TRUE(thread.start(
        [](void* raw) {
            auto* s = static_cast<Shared*>(raw);
            s->entered = true;
            kc::test::realSleepMs(50);  // join must wait this out
            s->ended = true;
        },
        &shared));
    EXPECT_TRUE(thread.joinable());
    ASSERT_TRUE(kc::test::waitUntil([&] { return shared.entered.load(); }));
    thread.join();
    EXPECT_TRUE(shared.ended);
    EXPECT_FALSE(thread.joinable());
}

TEST(JoinableThread, OneNeverStartedJoinsAtOnce) {
    JoinableThread thread;
    EXPECT_FALSE(thread.joinable());
    thread.join();
    EXPECT_FALSE(thread.joinable());
}

TEST(JoinableThread, TheDestructorWaitsForTheThread) {
    Shared shared;
    {
        JoinableThread thread;
        ASSERT_TRUE(thread.start(
            [](void* raw) {
                kc::test::realSleepMs(50);
                static_cast<Shared*>(raw)->ended = true;
            },
            &shared));
    }
    EXPECT_TRUE(shared.ended);
}

// A waiter sees every step the other thread makes under the lock: each
// change is notified, and the waiter checks again after every wake.
TEST(Condition, AWaiterSeesEachChangeNotifiedUnderTheLock) {
    constexpr int kSteps = 200;
    Shared shared;
    JoinableThread counter;
    ASSERT_TRUE(counter.start(
        [](void* raw) {
            auto* s = static_cast<Shared*>(raw);
            for (int step = 1; step <= kSteps; ++step) {
                LockGuard guard(s->lock);
                s->changed.wait(s->lock, [s, step] { return s->value == 2 * step - 1; });
                s->value = 2 * step;
                s->changed.notifyAll();
            }
        },
        &shared));
    for (int step = 1; step <= kSteps; ++step) {
        LockGuard guard(shared.lock);
        shared.value = 2 * step - 1;
        shared.changed.notifyAll();
        shared.changed.wait(shared.lock, [&shared, step] { return shared.value == 2 * step; });
    }
    counter.join();
    EXPECT_EQ(shared.value, 2 * kSteps);
}

TEST(Condition, ATimedWaitWithNoNotificationReturnsHoldingTheLock) {
    Shared shared;
    LockGuard guard(shared.lock);
    shared.changed.waitFor(shared.lock, 20);
    // Held again: another thread cannot enter now.
    EXPECT_EQ(triedFromAnotherThread(shared.lock), 0);
}

TEST(Lock, TryEnterFailsWhileHeldAndSucceedsOnceLeft) {
    Lock lock;
    ASSERT_TRUE(lock.tryEnter());
    EXPECT_EQ(triedFromAnotherThread(lock), 0);
    lock.leave();
    EXPECT_EQ(triedFromAnotherThread(lock), 1);
}

}  // namespace
