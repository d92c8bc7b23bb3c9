// The pacing that one served request costs by design, measured with the
// module's own sleep calls while the service run goes on, so both see the
// machine in the same state.
//
// One turn that serves a request at FREQ 0 sleeps, by design:
//   - 1 ms at the top of the turn (platform::sleepMs(1));
//   - the stop test after the (empty) FREQ delay: StateFlag::equals(1);
//   - the answer loop's stop test before its read: StateFlag::isClear();
//   - the main loop's stop test at the end of the turn: StateFlag::isClear().
// The answer is read at the first commReceive, which waits for it (the TCP
// module waits up to 100 ms for data), so readRecord's empty-poll path (a
// flag test and a 10 ms pause) is not part of a served turn; the bench
// counts empty receives to show that it was not taken.
// From fetchRequest to releaseRequest of one request, the one sleep by
// design is the answer loop's isClear.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace kc::bench {

class PacingFloor {
public:
    // Starts measuring on a thread of its own.
    void start();
    // Stops and joins; the samples stay.
    void stop();

    // Milliseconds per sample: the sleeps of one served turn, and a single
    // flag query.
    const std::vector<double>& turnMs() const { return turnMs_; }
    const std::vector<double>& flagQueryMs() const { return flagQueryMs_; }

private:
    void run();

    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<double> turnMs_;
    std::vector<double> flagQueryMs_;
};

// The idle counterpart: the sleeps of one idle turn at the default FREQ
// (1000), performed over and over on a thread of its own. An idle turn
// sleeps, by design: 1 ms at its top, 100 x 1 ms of FREQ delay, then flag
// queries after the delay (equals), before the answer loop's read
// (isClear), in readRecord's empty poll (isClear) and at the end of the
// turn (isClear); the TCP module's receive waits up to 100 ms for data,
// stood in for here by one 100 ms sleep. Measured while no instance runs:
// the process's CPU time over the window as a share of one core, and the
// turns made per second.
struct IdleFloor {
    double cpuPercent = 0;
    double turnsPerSecond = 0;
};
IdleFloor measureIdleFloor(int seconds);

}  // namespace kc::bench
