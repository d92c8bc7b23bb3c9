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
#include "tcp_route.h"

namespace kc::simulation {

// A fixed short scenario instead of a drawn day (the fail-in-turn sweep).
enum class Scenario { Drawn, ServedRequest, StartStop, DayChange, LinkRestart };
const char* scenarioName(Scenario s);

// The sweep's slots in one numbering: the system-call table's, the nothrow
// allocations, then the socket calls (on the TCP route only).
constexpr int kAllocationSlot = kSlotCount;
constexpr int kFirstSocketSlot = kSlotCount + 1;
constexpr int kAllSlots = kFirstSocketSlot + kSocketSlotCount;

struct RunSettings {
    std::uint64_t seed = 1;
    double days = 1.0;
    int instances = 1;  // protocol instances in the one process (up to 4)
    Scenario scenario = Scenario::Drawn;
    // The keycard system through the TCP module on the scripted network;
    // else through the script module's peer.
    bool tcp = false;
    std::string logFolder;  // ends with a separator
    // The sweep's failure: slot (-1 none; else one of kAllSlots), n and the
    // error number.
    int failSlot = -1;
    long failAt = 0;
    int failError = 0;
    bool quiet = false;
    // The heap is read at every simulated midnight; from the second on it
    // may not grow past the first by more than kHeapGrowthBound.
    bool memory = false;
};

// What a long run's heap may grow by from its first simulated midnight on
// (what is in flight at a reading: a request, the log's queue, a flood).
constexpr long long kHeapGrowthBound = 64 * 1024;

struct RunResult {
    std::vector<Violation> violations;  // new faults
    std::map<std::string, long> knownFaults;  // known fault, times seen
    long requests = 0, completed = 0, failed = 0, givenUp = 0, releasedAtStop = 0;
    long stops = 0, handshakes = 0, noise = 0;
    std::int64_t longestStopMs = 0;
    double simulatedDays = 0;
    long calls[kAllSlots] = {};  // per slot of the sweep's numbering
    bool injected = false;
    std::vector<std::string> trace;  // the last steps before the first failure
    std::vector<long long> heapAtMidnight;  // with RunSettings::memory
};

RunResult runHotel(const RunSettings& settings);

}  // namespace kc::simulation
