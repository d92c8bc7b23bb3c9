// Makes the calling thread's allocations with new (std::nothrow) fail, to
// drive the code that must survive running out of memory. Other allocations
// and other threads are not touched.
#pragma once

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

}  // namespace kc::test
