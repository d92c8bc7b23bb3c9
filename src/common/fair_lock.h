// A lock that serves its waiters first come, first served. A thread that
// leaves and asks again at once (the protocol thread between two receives, a
// writer between two entries, a host thread polling in a loop) queues behind
// the threads already waiting, so none of them can be passed over for ever:
// a waiter gets the lock after at most the holders queued before it.
// An ordinary mutex gives no such bound; on many cores a thread that leaves
// and re-enters at once often takes the mutex before the woken waiter runs.
//
// leave hands the lock straight to the first waiter and wakes that one
// alone, so a release costs one wake-up however many threads wait (under
// Wine every wake-up is a round trip to its server).
//
// Host threads wait here (a poll of protoIsConnected while the protocol
// thread receives): on the platform's lock and condition, which leave
// nothing with a host thread when the module is unloaded (platform.h).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kc {

class FairLock {
public:
    FairLock() = default;
    FairLock(const FairLock&) = delete;
    FairLock& operator=(const FairLock&) = delete;

    void enter() {
        platform::LockGuard guard(mutex_);
        if (!held_) {
            held_ = true;
            return;
        }
        Waiter self;
        (last_ != nullptr ? last_->next : first_) = &self;
        last_ = &self;
        ++waiting_;
        while (!self.given) self.turn.wait(mutex_);
    }

    void leave() {
        platform::LockGuard guard(mutex_);
        Waiter* next = first_;
        if (next == nullptr) {
            held_ = false;
            return;
        }
        first_ = next->next;
        if (first_ == nullptr) last_ = nullptr;
        --waiting_;
        // The lock stays held: it passes to next. Woken under the mutex, so
        // next cannot see the hand-over and return before the wake-up ends.
        next->given = true;
        next->turn.notifyOne();
    }

    // How many threads are waiting in enter now.
    std::uint64_t waiting() {
        platform::LockGuard guard(mutex_);
        return waiting_;
    }

    class Guard {
    public:
        explicit Guard(FairLock& lock) : lock_(lock) { lock_.enter(); }
        ~Guard() { lock_.leave(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        FairLock& lock_;
    };

private:
    // A thread in enter, queued; lives on that thread's stack.
    struct Waiter {
        platform::Condition turn;
        bool given = false;
        Waiter* next = nullptr;
    };

    platform::Lock mutex_;
    bool held_ = false;
    Waiter* first_ = nullptr;  // the queue, oldest first
    Waiter* last_ = nullptr;
    std::uint64_t waiting_ = 0;
};

}  // namespace kc
