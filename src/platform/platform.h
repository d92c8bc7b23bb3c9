// The operating system seen through one small interface. win32.cpp and
// posix.cpp implement it; nothing outside this folder includes system headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>


namespace kc::platform {

// A non-recursive-use lock: a critical section on Windows, a mutex on POSIX.
//
// The module's locks, conditions and joined threads are these, never the
// C++ runtime's std::mutex, std::condition_variable and std::thread: under
// mingw-w64 those are the runtime's own POSIX threads, which make a record
// (a thread and an event handle) of every host thread that waits in one and
// never give it back once the module is unloaded, and whose locks keep an
// event that no destructor closes. A host that reopens its keycard
// connection many times a day would grow by handles without bound.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void enter();
    // Enters if no one holds the lock; false (not entered) otherwise.
    bool tryEnter();
    void leave();
    // The same under the standard's names, so that std::lock_guard and
    // std::unique_lock take a Lock.
    void lock() { enter(); }
    bool try_lock() { return tryEnter(); }
    void unlock() { leave(); }

private:
    friend class Condition;
    alignas(8) unsigned char storage_[64];
};

// A condition to wait for under a Lock: a Win32 condition variable on
// Windows (it holds nothing to give back), a pthread condition on the
// monotonic clock on POSIX. A wait may end without a notification; the
// waiter checks what it waits for again.
class Condition {
public:
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    // Leaves lock (held by the caller) while it waits, holds it again on return.
    void wait(Lock& lock);
    // The same, for at most milliseconds of the system's own clock (not the
    // table's: a test's simulated time never holds it up).
    void waitFor(Lock& lock, int milliseconds);
    template <typename Ready>
    void wait(Lock& lock, Ready ready) {
        while (!ready()) wait(lock);
    }
    void notifyOne();
    void notifyAll();

private:
    alignas(8) unsigned char storage_[64];
};

class LockGuard {
public:
    explicit LockGuard(Lock& lock) : lock_(lock) { lock_.enter(); }
    ~LockGuard() { lock_.leave(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& lock_;
};

// The lock of a host's database record: platform/host_lock.h.

// Indivisible changes of a 32-bit counter in someone else's memory.
void atomicIncrement(volatile int32_t* value);
void atomicDecrement(volatile int32_t* value);

// Starts a detached thread running entry(argument). Returns a non-zero
// mark, or 0 when the thread cannot be created.
using ThreadEntry = void (*)(void* argument);
std::uintptr_t startThread(ThreadEntry entry, void* argument);
// The same, always by the operating system's own call, never the table's:
// for a helper thread of the module's own (the log's writer), which a
// test's replacement of startThread is not meant to see.
std::uintptr_t startModuleThread(ThreadEntry entry, void* argument);

// A thread of the module's own that the code which started it waits for
// (join) before the module may leave the process: a Win32 thread whose
// handle is waited on and closed, a joinable pthread on POSIX. Always by
// the operating system's own call, never the table's.
class JoinableThread {
public:
    JoinableThread() = default;
    ~JoinableThread() { join(); }
    JoinableThread(const JoinableThread&) = delete;
    JoinableThread& operator=(const JoinableThread&) = delete;
    // Starts entry(argument) on a new thread; false when no thread can be made.
    bool start(ThreadEntry entry, void* argument);
    // Waits for the thread's end and gives its handle back; nothing when
    // none was started.
    void join();
    bool joinable() const { return handle_ != 0; }

private:
    std::uintptr_t handle_ = 0;
};

// Shared libraries by path; exports by name. Null on failure.
void* loadLibrary(const char* path);
void* findSymbol(void* library, const char* name);
void freeLibrary(void* library);

// Pauses the calling thread; a negative count counts as 0.
void sleepMs(int milliseconds);

// Milliseconds of a monotonic clock since an origin of its own; 64 bits, so
// a reading never wraps.
std::int64_t clockMs();

// Full path of the process's own executable (not of this library); empty
// when the platform cannot tell.
std::string executablePath();
// The process's id, as the system shows it (a log line can name its process).
long processId();
constexpr char pathSeparator =
#if defined(_WIN32)
    '\\';
#else
    '/';
#endif
// The file name ending of a shared library.
constexpr char libraryExtension[] =
#if defined(_WIN32)
    ".dll";
#else
    ".so";
#endif
// Whether c ends the directory part of a path, so that the file name starts
// after it: the separator and, on Windows, "/" (which Windows takes as one
// too) and a drive's colon ("C:host.exe").
constexpr bool endsDirectoryPart(char c) {
#if defined(_WIN32)
    return c == pathSeparator || c == '/' || c == ':';
#else
    return c == pathSeparator;
#endif
}

// Whether a path names its place by itself, without a current folder: on
// Windows a drive's root (C:\ProgramData\x, C:/x) or a UNC path
// (\\server\share\x); elsewhere a leading "/". A drive-relative C:x or a
// root-relative \x does not count.
inline bool isAbsolutePath(const std::string& path) {
#if defined(_WIN32)
    auto isSlash = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 2 && isSlash(path[0]) && isSlash(path[1])) return true;
    const bool driveLetter = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') ||
                                                  (path[0] >= 'a' && path[0] <= 'z'));
    return driveLetter && path[1] == ':' && isSlash(path[2]);
#else
    return !path.empty() && path[0] == '/';
#endif
}

struct LocalTime {
    int year;   // e.g. 2024
    int month;  // 1..12
    int day;    // 1..31
    int hour;   // 0..23
    int minute;
    int second;
    int millisecond = 0;  // 0..999
};
// The current local time, time-zone settings refreshed before the conversion.
LocalTime localTime();

// Files through descriptors. openExclusive opens read-write, binary, with no
// other opener allowed to write and readers still allowed (deny-write
// sharing on Windows; an exclusive non-blocking flock on POSIX, which also
// conflicts within one process and leaves plain readers alone).
// openRead opens read-only and lets others read and write. They return a
// descriptor, or -1 with lastError() telling why; openExclusive returns
// kFileHeld instead when the file is there but another opener holds it (a
// sharing violation on Windows, the lock taken elsewhere on POSIX), the one
// failure that clears by itself. lastError() is then EACCES on both systems,
// the number the Windows runtime gives a sharing violation.
constexpr int kFileHeld = -2;
struct FileOps {
    int (*openExclusive)(const char* path, bool create);
    int (*openRead)(const char* path);
    int (*read)(int fd, void* buffer, unsigned count);
    int (*write)(int fd, const void* buffer, unsigned count);
    std::int64_t (*seekEnd)(int fd);  // new position (64 bits wide), or -1
    int (*close)(int fd);
    // The position set to offset from the file's start (whence 0) or end
    // (whence 2), 64 bits wide; the new position, or -1.
    std::int64_t (*seek)(int fd, std::int64_t offset, int whence);
    // Opens for appending, creating the file, and lets others read and
    // write. Only a regular file: anything else (a folder, a named pipe
    // that would block the opener until someone reads it) gives -1 without
    // waiting.
    int (*openAppend)(const char* path);
    // What path names: kNoFile, kRegularFile, kFolder or kOtherFile.
    int (*kindOf)(const char* path);
};
constexpr int kNoFile = 0;
constexpr int kRegularFile = 1;
constexpr int kFolder = 2;
constexpr int kOtherFile = 3;
// The file operations in force.
FileOps fileOps();

// Paths are UTF-8 (on Windows a path that is not UTF-8 is read in the ANSI
// code page, as 8-bit text from a host or an editor comes). The tools' own
// files, outside the table of system calls: a C stream as std::fopen opens
// it, or null; and a file renamed over another one (false on failure).
std::FILE* openFile(const char* path, const char* mode);
bool replaceFile(const char* from, const char* to);

// The C runtime's error number of the calling thread (errno).
int lastError();
void setLastError(int error);

// The system calls behind clockMs, localTime, sleepMs, startThread,
// fileOps, executablePath and processId, as one table. Each slot defaults to the
// operating system's own; a test replaces slots to reach what it cannot
// otherwise (simulated time, a day change, a failed thread start, a full
// disk, a log folder of its own) and puts them all back with
// restoreSystemCalls. Replace the table while no module thread runs.
struct SystemCalls {
    std::int64_t (*clockMs)();
    LocalTime (*localTime)();
    void (*sleepMs)(int milliseconds);  // never given a negative count
    std::uintptr_t (*startThread)(ThreadEntry entry, void* argument);
    FileOps files;
    // The default log lives in the executable's folder, named after it; test
    // programs whose processes run side by side give each process a path of
    // its own, so that they never share (and wait for) one day's log.
    std::string (*executablePath)();
    // A test gives a process id of its own to see it named in the log.
    long (*processId)();
};
// The operating system's own calls.
const SystemCalls& defaultSystemCalls();
// A copy of the table in force.
SystemCalls systemCalls();
// Puts calls in force; a null slot means the operating system's own.
void setSystemCalls(const SystemCalls& calls);
// Puts every slot back to the operating system's own.
void restoreSystemCalls();

}  // namespace kc::platform
