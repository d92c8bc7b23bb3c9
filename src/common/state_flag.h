// A boolean shared by two threads, guarded by a lock of its own. Its queries
// sleep 1 ms while holding the lock, which paces every loop built on them.
#pragma once

#include "platform/platform.h"

namespace kc {

class StateFlag {
public:
    StateFlag() = default;
    StateFlag(const StateFlag&) = delete;
    StateFlag& operator=(const StateFlag&) = delete;

    // flag := 1 when the low byte of value is non-zero, else 0.
    void set(int value) {
        platform::LockGuard guard(lock_);
        flag_ = (value & 0xFF) != 0 ? 1 : 0;
    }
    // True when the flag is 0.
    bool isClear() { return read() == 0; }
    // True when the flag equals the low byte of value.
    bool equals(int value) { return read() == static_cast<unsigned char>(value & 0xFF); }

private:
    unsigned char read() {
        platform::LockGuard guard(lock_);
        unsigned char value = flag_;
        platform::sleepMs(1);
        return value;
    }

    platform::Lock lock_;
    unsigned char flag_ = 0;
};

}  // namespace kc
