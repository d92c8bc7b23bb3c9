// What each operating system's file (posix.cpp, win32.cpp) gives the shared
// part of the platform layer (system_calls.cpp): the bare system calls, with
// no logic of their own.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace kc::platform {

// The monotonic clock in milliseconds since its first reading.
std::int64_t systemClockMs();
void systemSleepMs(int milliseconds);  // milliseconds >= 0

// The start of a thread, handed from startThread to the new thread.
struct ThreadStart {
    ThreadEntry entry;
    void* argument;
};
// Runs on the new thread: frees the start record, then runs its entry.
void runThreadStart(void* start);
// Starts a detached thread that calls runThreadStart(start). Returns a
// non-zero mark, or 0 (start not taken) when no thread can be made.
std::uintptr_t systemStartThread(ThreadStart* start);

// Starts a thread that calls runThreadStart(start) and is waited for with
// systemJoinThread. Returns its handle, or 0 (start not taken).
std::uintptr_t systemStartJoinableThread(ThreadStart* start);
// Waits for the thread's end and gives the handle back.
void systemJoinThread(std::uintptr_t handle);

// The pieces of a local-time reading; the shared part holds the time-zone
// lock around them.
void systemRefreshTimeZone();
// Milliseconds since 1970 by the system's wall clock.
std::int64_t systemWallClockMs();
bool systemLocalParts(std::int64_t seconds, std::tm& parts);

// Full path of the process's own executable, or empty.
std::string systemExecutablePath();
// The process's id.
long systemProcessId();

// The system's own file operations.
const FileOps& systemFileOps();

}  // namespace kc::platform
