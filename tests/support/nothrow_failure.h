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
