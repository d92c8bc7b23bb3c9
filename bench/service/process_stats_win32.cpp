#include <windows.h>
#include <psapi.h>

#include "process_stats.h"

namespace kc::bench {

namespace {
std::int64_t ticks(const FILETIME& t) {
    return (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}
}  // namespace

std::int64_t processCpuMicroseconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1;
    return (ticks(kernel) + ticks(user)) / 10;  // 100 ns ticks
}

std::int64_t residentKiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<std::int64_t>(counters.WorkingSetSize / 1024);
}

}  // namespace kc::bench
