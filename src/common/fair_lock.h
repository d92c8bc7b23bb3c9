// A lock that serves its waiters first come, first served. A thread that
// leaves and asks again at once (the protocol thread between two receives, a
// writer between two entries, a host thread polling in a loop) queues behind
// the threads already waiting, so none of them can be passed over for ever:
// a waiter gets the lock after at most the holders queued before it.
// An ordinary mutex gives no such bound; on many cores a thread that leaves
// and re-enters at once often takes the mutex before the woken waiter runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kc {

class FairLock {
public:
    FairLock() = default;
    FairLock(const FairLock&) = delete;
    FairLock& operator=(const FairLock&) = delete;

    void enter() {
        std::unique_lock<std::mutex> guard(mutex_);
        const std::uint64_t ticket = nextTicket_++;
        turn_.wait(guard, [&] { return serving_ == ticket; });
    }
    void leave() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }

    // How many threads are waiting in enter now.
    std::uint64_t waiting() {
        std::lock_guard<std::mutex> guard(mutex_);
        return nextTicket_ - serving_ - (nextTicket_ > serving_ ? 1 : 0);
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
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t nextTicket_ = 0;  // the ticket the next caller of enter draws
    std::uint64_t serving_ = 0;     // the ticket whose holder may enter
};

}  // namespace kc
