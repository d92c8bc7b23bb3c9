// Simulated time for tests: while a SimulatedTime lives, the module's clock
// reads a clock of the test's own and every sleep of the module advances it
// at once instead of waiting, noting the pause. Waiting loops then run in
// no real time, and a test asserts the pauses instead of waiting them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace kc::test {

class SimulatedTime {
public:
    // The clock starts at startMs.
    explicit SimulatedTime(std::int64_t startMs = 0);
    // Puts back the system calls that were in force before it.
    ~SimulatedTime();
    SimulatedTime(const SimulatedTime&) = delete;
    SimulatedTime& operator=(const SimulatedTime&) = delete;

    std::int64_t now() const;
    // Moves the clock on without a pause.
    void advance(std::int64_t milliseconds);

    // The pauses slept since the start or the last forgetPauses, in order
    // (the first kKeptPauses of them; pauseCount, sleptMs and pausesOf count
    // them all).
    std::vector<int> pauses() const;
    std::size_t pauseCount() const;
    std::int64_t sleptMs() const;
    // How many of all the pauses lasted exactly milliseconds.
    std::size_t pausesOf(int milliseconds) const;
    void forgetPauses();

    static constexpr std::size_t kKeptPauses = 100000;

private:
    platform::SystemCalls saved_;
};

}  // namespace kc::test
