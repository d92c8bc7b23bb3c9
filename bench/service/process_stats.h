// What the bench asks of the operating system about its own process: CPU
// time used so far and resident memory. process_stats_posix.cpp and
// process_stats_win32.cpp implement it.
#pragma once

#include <cstdint>

namespace kc::bench {

// User plus system CPU time of the whole process, in microseconds.
std::int64_t processCpuMicroseconds();

// Resident memory of the process (working set on Windows), in KiB.
std::int64_t residentKiB();

// Threads of the process, and its open file descriptors (POSIX) or handles
// (Windows); -1 when the system cannot tell.
std::int64_t threadCount();
std::int64_t handleCount();

}  // namespace kc::bench
