/*
 * Replaces the platform's sleep with a loop that yields until a shared flag is set, counting the
 * threads inside it.
 */
#include "held_pauses.h"

#include <atomic>
#include <thread>

#include "wait.h"

namespace kc::test {

namespace {

std::atomic<int> g_sleeping{0};
std::atomic<bool> g_released{false};

void heldSleep(int) {
    ++g_sleeping;
    while (!g_released.load()) std::this_thread::yield();
    --g_sleeping;
}

}  // namespace

HeldPauses::HeldPauses() : saved_(platform::systemCalls()) {
    g_sleeping = 0;
    g_released = false;
    platform::SystemCalls calls = saved_;
    calls.sleepMs = &heldSleep;
    platform::setSystemCalls(calls);
}

// Waits for the sleepers to leave, so none of them is still counted when a later HeldPauses sets
// the counter to 0.
HeldPauses::~HeldPauses() {
    release();
    while (g_sleeping.load() > 0) std::this_thread::yield();
    platform::setSystemCalls(saved_);
}

void HeldPauses::release() { g_released = true; }

int HeldPauses::sleeping() const { return g_sleeping.load(); }

bool HeldPauses::waitForSleepers(int count) const {
    return waitUntil([count] { return g_sleeping.load() >= count; });
}

}  // namespace kc::test
