// Win32 implementation of the platform interface.
#if defined(_WIN32)

#include <windows.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <new>

#include "platform/platform.h"
#include "platform/system.h"

namespace kc::platform {

static_assert(sizeof(CRITICAL_SECTION) <= 64, "Lock storage too small");
static_assert(sizeof(CRITICAL_SECTION) == sizeof(HostDatabaseLock),
              "HostDatabaseLock must be a CRITICAL_SECTION");

static CRITICAL_SECTION* sectionOf(unsigned char* storage) {
    return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

Lock::Lock() { InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }
Lock::~Lock() { DeleteCriticalSection(sectionOf(storage_)); }
void Lock::enter() { EnterCriticalSection(sectionOf(storage_)); }
void Lock::leave() { LeaveCriticalSection(sectionOf(storage_)); }

static CRITICAL_SECTION* hostSection(HostDatabaseLock* lock) {
    return reinterpret_cast<CRITICAL_SECTION*>(lock);
}
void enterHostLock(HostDatabaseLock* lock) { EnterCriticalSection(hostSection(lock)); }
void leaveHostLock(HostDatabaseLock* lock) { LeaveCriticalSection(hostSection(lock)); }

void atomicIncrement(volatile int32_t* value) {
    InterlockedIncrement(reinterpret_cast<volatile LONG*>(value));
}
void atomicDecrement(volatile int32_t* value) {
    InterlockedDecrement(reinterpret_cast<volatile LONG*>(value));
}


namespace {
struct ThreadStart {
    ThreadEntry entry;
    void* argument;
};
void __cdecl threadTrampoline(void* raw) {
    ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    start.entry(start.argument);
}
}  // namespace

// A host may unload the module right after protoDelete returns, while the
// ending thread still returns through the module's code. Once a thread has
// been started the module therefore stays in the process until it exits.
static void keepModuleLoaded() {
    static const bool pinned = [] {
        HMODULE module = nullptr;
        return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                  reinterpret_cast<LPCSTR>(&keepModuleLoaded), &module) != 0;
    }();
    (void)pinned;
}

std::uintptr_t startThread(ThreadEntry entry, void* argument) {
    keepModuleLoaded();
    if (threadStartFailing()) return 0;
    auto* start = new (std::nothrow) ThreadStart{entry, argument};
    if (start == nullptr) return 0;
    // _beginthread closes the handle itself when the thread ends; the module
    // keeps it only as the mark that a thread was started.
    std::uintptr_t handle = _beginthread(threadTrampoline, 0, start);
    if (handle == static_cast<std::uintptr_t>(-1L) || handle == 0) {
        delete start;
        return 0;
    }
    return handle;
}

void* loadLibrary(const char* path) {
    return path ? reinterpret_cast<void*>(LoadLibraryA(path)) : nullptr;
}
void* findSymbol(void* library, const char* name) {
    if (!library || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void freeLibrary(void* library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

static std::atomic<SleepSource> sleepSource{nullptr};
void setSleepSource(SleepSource source) { sleepSource = source; }

bool isLibraryLoaded(const char* path) {
    return path != nullptr && GetModuleHandleA(path) != nullptr;
}

void sleepMs(int milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    if (SleepSource source = sleepSource.load()) {
        source(milliseconds);
        return;
    }
    Sleep(static_cast<DWORD>(milliseconds));
}

std::int32_t monotonicMs() {
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    static const LARGE_INTEGER origin = [] {
        LARGE_INTEGER t;
        QueryPerformanceCounter(&t);
        return t;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    long long ticks = now.QuadPart - origin.QuadPart;
    long long ms = (ticks / frequency.QuadPart) * 1000LL +
                   (ticks % frequency.QuadPart) * 1000LL / frequency.QuadPart;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}


std::string executablePath() {
    char buffer[1025];
    DWORD n = GetModuleFileNameA(nullptr, buffer, 1024);
    if (n == 0 || n >= 1024) return std::string();
    return std::string(buffer, n);
}

// The runtime's time-zone state is shared by the whole process and its
// refresh is not safe to run on two threads at once.
static std::mutex& timeZoneMutex() {
    static std::mutex m;
    return m;
}

LocalTime systemLocalTime() {
    std::lock_guard<std::mutex> guard(timeZoneMutex());
    _tzset();
    __time64_t now = _time64(nullptr);
    struct tm parts {};
    _localtime64_s(&parts, &now);
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}


namespace {
int winOpenExclusive(const char* path, bool create) {
    int flags = _O_RDWR | _O_BINARY | (create ? _O_CREAT : 0);
    return _sopen(path, flags, _SH_DENYRW, _S_IREAD | _S_IWRITE);
}
int winOpenRead(const char* path) {
    return _sopen(path, _O_RDONLY | _O_BINARY, _SH_DENYNO, _S_IREAD);
}
int winRead(int fd, void* buffer, unsigned count) { return _read(fd, buffer, count); }
int winWrite(int fd, const void* buffer, unsigned count) { return _write(fd, buffer, count); }
long winSeekEnd(int fd) { return _lseek(fd, 0, SEEK_END); }
int winClose(int fd) { return _close(fd); }

const FileOps realFileOps{winOpenExclusive, winOpenRead, winRead,
                          winWrite,         winSeekEnd,  winClose};
}  // namespace

const FileOps& defaultFileOps() { return realFileOps; }

int lastError() { return errno; }
void setLastError(int error) { errno = error; }

}  // namespace kc::platform

#endif
