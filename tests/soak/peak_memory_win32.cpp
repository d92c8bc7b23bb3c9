// The peak working set of this process (GetProcessMemoryInfo).
#include <windows.h>
#include <psapi.h>

#include "soak_support.h"

namespace kc::soak {

long peakMemoryKb() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

}  // namespace kc::soak
