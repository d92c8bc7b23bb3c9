// Makes the calling thread's allocations with new (std::nothrow) fail, to
// drive the code that must survive running out of memory, and counts them.
// Other allocations and other threads are not touched.
#pragma once

#include <string>

namespace kc::test {

// The next `succeeding` nothrow allocations of this thread work, every one
// after them returns null, until the object is destroyed.
class NothrowFailure {
public:
    explicit NothrowFailure(int succeeding);
    ~NothrowFailure();
    NothrowFailure(const NothrowFailure&) = delete;
    NothrowFailure& operator=(const NothrowFailure&) = delete;
};

// Fails exactly one nothrow allocation of the whole process, of any thread:
// the nth (1 for the first) made while it lives; with n 0 it fails none and
// only counts them. For a sweep that fails each allocation of a scenario in
// turn. One at a time per process.
class NothrowFailureInTurn {
public:
    explicit NothrowFailureInTurn(long n);
    ~NothrowFailureInTurn();
    NothrowFailureInTurn(const NothrowFailureInTurn&) = delete;
    NothrowFailureInTurn& operator=(const NothrowFailureInTurn&) = delete;

    long seen() const;  // allocations made (or failed) while it lived
};

// Counts, while it lives, this thread's nothrow allocations that succeed and
// the releases through the nothrow release function
// (::operator delete(memory, std::nothrow)).
class NothrowCount {
public:
    NothrowCount();
    ~NothrowCount();
    NothrowCount(const NothrowCount&) = delete;
    NothrowCount& operator=(const NothrowCount&) = delete;

    long allocations() const;
    long live() const;  // allocations less releases
    // "a" for each allocation and "f" for each release, in order (the first
    // 4096 of them).
    std::string events() const;
};

}  // namespace kc::test
