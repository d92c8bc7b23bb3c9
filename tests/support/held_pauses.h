// Pauses that last until the test lets them go: while a HeldPauses lives,
// every sleep of the module blocks until release(). A test then sees which
// threads are inside a pause at the same moment, and shows that a call
// which must not wait for another thread's pause returns all the same.
#pragma once

#include "platform/platform.h"

namespace kc::test {

class HeldPauses {
public:
    HeldPauses();
    // Lets every pause go and puts back the system calls it found.
    ~HeldPauses();
    HeldPauses(const HeldPauses&) = delete;
    HeldPauses& operator=(const HeldPauses&) = delete;

    // Lets every pause, current and later, go at once.
    void release();
    // How many threads are inside a pause now.
    int sleeping() const;
    // Waits (generously bounded, in real time) until count threads are
    // inside a pause at once; false when they never were.
    bool waitForSleepers(int count) const;

private:
    platform::SystemCalls saved_;
};

}  // namespace kc::test
