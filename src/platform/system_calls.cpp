// The table of system calls, and what both operating systems' files share:
// the thread start record, the time-zone lock and the local-time
// conversion, the runtime's error number.
#include <atomic>
#include <cerrno>
#include <new>

#include "platform/platform.h"
#include "platform/system.h"

namespace kc::platform {

namespace {

// The start record lives on the heap because it must outlast this call: the new thread reads it
// later. Once systemStartThread returns non-zero the record belongs to that thread, which frees it
// in runThreadStart.
std::uintptr_t systemStartThreadFor(ThreadEntry entry, void* argument) {
    auto* start = new (std::nothrow) ThreadStart{entry, argument};
    if (start == nullptr) return 0;
    std::uintptr_t mark = systemStartThread(start);
    // A mark of 0 means the record was not taken, so it is still ours to free. After any other
    // mark the thread may already have freed it.
    if (mark == 0) delete start;
    return mark;
}

// The runtime's time-zone state is shared by the whole process and its
// refresh is not safe to run on two threads at once. Never destroyed (a
// module thread may still read the time while the process exits), and in
// the library's own storage, so an unloaded library leaves nothing behind.
Lock& timeZoneLock() {
    alignas(Lock) static unsigned char storage[sizeof(Lock)];
    static Lock* lock = new (storage) Lock;
    return *lock;
}

LocalTime systemLocalTime() {
    std::tm parts{};
    // One reading of the wall clock gives both the parts and the
    // milliseconds, so that they always belong together.
    std::int64_t ms = systemWallClockMs();
    {
        LockGuard guard(timeZoneLock());
        systemRefreshTimeZone();
        systemLocalParts(ms / 1000, parts);
    }
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec,
                     static_cast<int>(ms % 1000)};
}

// The slots in force. Each is read on its own, so a reader sees either the
// old or the new function of a slot, never a torn pointer.
struct Table {
    std::atomic<std::int64_t (*)()> clockMs;
    std::atomic<LocalTime (*)()> localTime;
    std::atomic<void (*)(int)> sleepMs;
    std::atomic<std::uintptr_t (*)(ThreadEntry, void*)> startThread;
    std::atomic<int (*)(const char*, bool)> openExclusive;
    std::atomic<int (*)(const char*)> openRead;
    std::atomic<int (*)(int, void*, unsigned)> read;
    std::atomic<int (*)(int, const void*, unsigned)> write;
    std::atomic<std::int64_t (*)(int)> seekEnd;
    std::atomic<int (*)(int)> close;
    std::atomic<std::int64_t (*)(int, std::int64_t, int)> seek;
    std::atomic<int (*)(const char*)> openAppend;
    std::atomic<int (*)(const char*)> kindOf;
    std::atomic<std::string (*)()> executablePath;
    std::atomic<long (*)()> processId;
};

Table& table() {
    static Table t{{defaultSystemCalls().clockMs},
                   {defaultSystemCalls().localTime},
                   {defaultSystemCalls().sleepMs},
                   {defaultSystemCalls().startThread},
                   {defaultSystemCalls().files.openExclusive},
                   {defaultSystemCalls().files.openRead},
                   {defaultSystemCalls().files.read},
                   {defaultSystemCalls().files.write},
                   {defaultSystemCalls().files.seekEnd},
                   {defaultSystemCalls().files.close},
                   {defaultSystemCalls().files.seek},
                   {defaultSystemCalls().files.openAppend},
                   {defaultSystemCalls().files.kindOf},
                   {defaultSystemCalls().executablePath},
                   {defaultSystemCalls().processId}};
    return t;
}

// A null in the wanted set stands for the system's function. This is what lets the callers below
// load a slot and call it without a check.
template <typename Function>
void put(std::atomic<Function>& slot, Function wanted, Function system) {
    slot.store(wanted != nullptr ? wanted : system);
}

}  // namespace

// Copies the record and frees it before the entry runs, so nothing is left to clean up however
// long the entry takes or however it ends. The record must come from new, as in
// systemStartThreadFor.
void runThreadStart(void* raw) {
    ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    start.entry(start.argument);
}

const SystemCalls& defaultSystemCalls() {
    static const SystemCalls calls{&systemClockMs, &systemLocalTime, &systemSleepMs,
                                   &systemStartThreadFor, systemFileOps(),
                                   &systemExecutablePath, &systemProcessId};
    return calls;
}

SystemCalls systemCalls() {
    Table& t = table();
    return SystemCalls{t.clockMs.load(),
                       t.localTime.load(),
                       t.sleepMs.load(),
                       t.startThread.load(),
                       FileOps{t.openExclusive.load(), t.openRead.load(), t.read.load(),
                               t.write.load(), t.seekEnd.load(), t.close.load(), t.seek.load(),
                               t.openAppend.load(), t.kindOf.load()},
                       t.executablePath.load(),
                       t.processId.load()};
}

void setSystemCalls(const SystemCalls& calls) {
    const SystemCalls& system = defaultSystemCalls();
    Table& t = table();
    put(t.clockMs, calls.clockMs, system.clockMs);
    put(t.localTime, calls.localTime, system.localTime);
    put(t.sleepMs, calls.sleepMs, system.sleepMs);
    put(t.startThread, calls.startThread, system.startThread);
    put(t.openExclusive, calls.files.openExclusive, system.files.openExclusive);
    put(t.openRead, calls.files.openRead, system.files.openRead);
    put(t.read, calls.files.read, system.files.read);
    put(t.write, calls.files.write, system.files.write);
    put(t.seekEnd, calls.files.seekEnd, system.files.seekEnd);
    put(t.close, calls.files.close, system.files.close);
    put(t.seek, calls.files.seek, system.files.seek);
    put(t.openAppend, calls.files.openAppend, system.files.openAppend);
    put(t.kindOf, calls.files.kindOf, system.files.kindOf);
    put(t.executablePath, calls.executablePath, system.executablePath);
    put(t.processId, calls.processId, system.processId);
}

void restoreSystemCalls() { setSystemCalls(defaultSystemCalls()); }

std::int64_t clockMs() { return table().clockMs.load()(); }
LocalTime localTime() { return table().localTime.load()(); }
void sleepMs(int milliseconds) { table().sleepMs.load()(milliseconds < 0 ? 0 : milliseconds); }
std::uintptr_t startThread(ThreadEntry entry, void* argument) {
    return table().startThread.load()(entry, argument);
}
std::uintptr_t startModuleThread(ThreadEntry entry, void* argument) {
    return systemStartThreadFor(entry, argument);
}

bool JoinableThread::start(ThreadEntry entry, void* argument) {
    join();
    auto* start = new (std::nothrow) ThreadStart{entry, argument};
    if (start == nullptr) return false;
    handle_ = systemStartJoinableThread(start);
    if (handle_ == 0) delete start;
    return handle_ != 0;
}

void JoinableThread::join() {
    if (handle_ == 0) return;
    systemJoinThread(handle_);
    handle_ = 0;
}
FileOps fileOps() { return systemCalls().files; }
std::string executablePath() { return table().executablePath.load()(); }
long processId() { return table().processId.load()(); }

// errno belongs to the calling thread and later calls may overwrite it, so read it on the same
// thread straight after the failure.
int lastError() { return errno; }
void setLastError(int error) { errno = error; }

}  // namespace kc::platform
