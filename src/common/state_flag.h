// A boolean shared by two threads. Its queries pause 1 ms after they read it,
// which paces every loop built on them (the stop wait, the protocol thread's
// main loop, protoIsRunning).
//
// The flag is one atomic byte, so no thread ever waits for another to read
// or write it: a set never waits for a query's pause, and a thread that polls
// the flag in a loop cannot keep a stop or a start from its turn, however
// many cores let the pollers run side by side. Reads and writes are
// sequentially consistent, so what a thread wrote before a set is seen by a
// thread whose query reads the new value.
#pragma once

#include <atomic>

#include "platform/platform.h"

namespace kc {

class StateFlag {
public:
    StateFlag() = default;
    StateFlag(const StateFlag&) = delete;
    StateFlag& operator=(const StateFlag&) = delete;

    // flag := 1 when the low byte of value is non-zero, else 0.
    void set(int value) { flag_.store((value & 0xFF) != 0 ? 1 : 0); }
    // True when the flag is 0.
    bool isClear() { return read() == 0; }
    // True when the flag equals the low byte of value.
    bool equals(int value) { return read() == static_cast<unsigned char>(value & 0xFF); }

private:
    unsigned char read() {
        unsigned char value = flag_.load();
        platform::sleepMs(1);
        return value;
    }

    std::atomic<unsigned char> flag_{0};
};

}  // namespace kc
