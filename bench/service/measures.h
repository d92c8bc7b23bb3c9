// The bench's measurements. Each prints its rows and returns false when it
// could not be made (nothing printed for it then but a note).
#pragma once

#include <cstdint>

#include "bench_rig.h"

namespace kc::bench {

// requests: timed back to back.
bool measureService(Rig& rig, int requests);
// Resident memory before and after requests more requests on one instance.
bool measureMemory(Rig& rig, std::int64_t requests);
bool measureIdle(Rig& rig, int seconds);
bool measureStopLatency(Rig& rig, int stops);

}  // namespace kc::bench
