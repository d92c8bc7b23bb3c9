// Replaces the nothrow forms of operator new and delete for every test program linking the support
// library; they behave as the standard ones unless a NothrowFailure or a NothrowCount is active on
// the thread.
#include "nothrow_failure.h"

#include <atomic>
#include <cstddef>
#include <new>

namespace {
// -1: off; otherwise the number of allocations still allowed.
thread_local int allowedAllocations = -1;

struct Counting {
    bool on = false;
    long allocations = 0;
    long releases = 0;
    char events[4096];
    std::size_t length = 0;

    void note(char event) {
        if (length < sizeof(events)) events[length++] = event;
    }
};
thread_local Counting counting;

// The process-wide turn: counting while on, failing the one numbered failAt.
std::atomic<bool> turnOn{false};
std::atomic<long> turnSeen{0};
std::atomic<long> turnFailAt{0};

bool failNow() {
    if (turnOn.load(std::memory_order_relaxed)) {
        long n = turnSeen.fetch_add(1) + 1;
        if (n == turnFailAt.load()) return true;
    }
    if (allowedAllocations < 0) return false;
    if (allowedAllocations == 0) return true;
    --allowedAllocations;
    return false;
}

void* counted(void* memory) {
    if (memory != nullptr && counting.on) {
        ++counting.allocations;
        counting.note('a');
    }
    return memory;
}

void noteRelease(void* memory) {
    if (memory != nullptr && counting.on) {
        ++counting.releases;
        counting.note('f');
    }
}
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (failNow()) return nullptr;
    try {
        return counted(::operator new(size));
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failNow()) return nullptr;
    try {
        return counted(::operator new[](size));
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    noteRelease(memory);
    ::operator delete(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    noteRelease(memory);
    ::operator delete[](memory);
}

namespace kc::test {

NothrowFailure::NothrowFailure(int succeeding) { allowedAllocations = succeeding; }
NothrowFailure::~NothrowFailure() { allowedAllocations = -1; }

NothrowFailureInTurn::NothrowFailureInTurn(long n) {
    turnSeen = 0;
    turnFailAt = n;
    turnOn = true;
}
NothrowFailureInTurn::~NothrowFailureInTurn() { turnOn = false; }
long NothrowFailureInTurn::seen() const { return turnSeen.load(); }

NothrowCount::NothrowCount() {
    counting.allocations = 0;
    counting.releases = 0;
    counting.length = 0;
    counting.on = true;
}
NothrowCount::~NothrowCount() { counting.on = false; }
long NothrowCount::allocations() const { return counting.allocations; }
long NothrowCount::live() const { return counting.allocations - counting.releases; }
std::string NothrowCount::events() const { return std::string(counting.events, counting.length); }

}  // namespace kc::test
