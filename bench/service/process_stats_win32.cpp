/*
 * Reads the figures of the current process through Win32 calls and scales them to the units the
 * header promises. Each query returns -1 when its system call fails.
 */
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "process_stats.h"

namespace kc::bench {

namespace {
std::int64_t ticks(const FILETIME& t) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined;
    // the low half is unsigned, so it cannot spread a sign bit.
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

std::int64_t threadCount() {
    // The snapshot lists the threads of the whole system, hence the owner test below.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    DWORD self = GetCurrentProcessId();
    std::int64_t count = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

std::int64_t handleCount() {
    // A running process always holds handles; a count of 0 is a system
    // that does not keep one (Wine), not a figure.
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count) || count == 0) return -1;
    return static_cast<std::int64_t>(count);
}

}  // namespace kc::bench
