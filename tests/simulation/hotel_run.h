// One run of the simulated hotel: the real module (through its exports)
// between a host drawn from a seed and the simulated keycard system, on the
// simulated machine, with the invariants checked at every host operation,
// every send and at the end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "keycard_system.h"

namespace kc::simulation {

// A fixed short scenario instead of a drawn day (the fail-in-turn sweep).
enum class Scenario { Drawn, ServedRequest, StartStop, DayChange, LinkRestart };
const char* scenarioName(Scenario s);

struct RunSettings {
    std::uint64_t seed = 1;
    double days = 1.0;
    int instances = 1;  // protocol instances in the one process (up to 4)
    Scenario scenario = Scenario::Drawn;
    std::string logFolder;  // ends with a separator
    // The sweep's failure: slot (-1 none; kSlotCount: the nth nothrow
    // allocation), n and the error number.
    int failSlot = -1;
    long failAt = 0;
    int failError = 0;
    bool quiet = false;
};

struct RunResult {
    std::vector<Violation> violations;  // new faults
    std::map<std::string, long> knownFaults;  // known fault, times seen
    long requests = 0, completed = 0, failed = 0, givenUp = 0, releasedAtStop = 0;
    long stops = 0, handshakes = 0, noise = 0;
    std::int64_t longestStopMs = 0;
    double simulatedDays = 0;
    long calls[kSlotCount + 1] = {};  // per slot, then nothrow allocations
    bool injected = false;
    std::vector<std::string> trace;  // the last steps before the first failure
};

RunResult runHotel(const RunSettings& settings);

}  // namespace kc::simulation
