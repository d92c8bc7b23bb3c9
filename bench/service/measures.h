// The bench's measurements. Each prints its rows and returns false when it
// could not be made (nothing printed for it then but a note).
#pragma once

#include <cstdint>
#include <vector>

#include "bench_rig.h"

namespace kc::bench {

// requests: timed back to back.
bool measureService(Rig& rig, int requests);
// Resident memory before and after requests more requests on one instance.
bool measureMemory(Rig& rig, std::int64_t requests);
bool measureIdle(Rig& rig, int seconds);
// The scale table: for each n of sizes, n instances in this process (idle,
// load spread over them, stop), taking the answering simulators on ports in
// turn; the load of each n is sized for servingSeconds of all n serving at
// least; see measure_scale.cpp.
bool measureScale(Rig& rig, const std::vector<int>& ports, const std::vector<int>& sizes,
                  int servingSeconds, int idleSeconds);
// stops: the stops of each quick case; waitStops: those of the stop that
// waits TIMEOUT STOP for the card of a request sent (seconds each).
bool measureStopLatency(Rig& rig, int stops, int waitStops);
// protoIsConnected and protoStop against a server that never answers
// connection attempts and against a peer that stops reading (ports 0: that
// case is left out); up to samples of each call per case, a series of them
// ending early once it has taken seriesSeconds.
bool measureFrozenPeers(Rig& rig, int unreachablePort, int stalledPort, int samples, int seriesSeconds);
// protoStop, protoStart, protoAddDatabase and protoIsConnected while each
// count of pollerCounts host threads polls protoIsConnected and
// protoIsRunning without pause; cycles starts and stops for each count (at
// most 24: each cycle registers a database).
bool measurePollers(Rig& rig, const std::vector<int>& pollerCounts, int cycles);

}  // namespace kc::bench
