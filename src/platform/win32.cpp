// The platform interface on Windows: the system calls only; what both
// systems share lives in system_calls.cpp.
#if defined(_WIN32)

#include <windows.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>
#include <time.h>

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
void initHostLock(HostDatabaseLock* lock) { InitializeCriticalSection(hostSection(lock)); }
void destroyHostLock(HostDatabaseLock* lock) { DeleteCriticalSection(hostSection(lock)); }
void enterHostLock(HostDatabaseLock* lock) { EnterCriticalSection(hostSection(lock)); }
void leaveHostLock(HostDatabaseLock* lock) { LeaveCriticalSection(hostSection(lock)); }
bool hostLockHeld(HostDatabaseLock* lock) {
    return hostSection(lock)->OwningThread ==
           reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(GetCurrentThreadId()));
}

void atomicIncrement(volatile int32_t* value) {
    InterlockedIncrement(reinterpret_cast<volatile LONG*>(value));
}
void atomicDecrement(volatile int32_t* value) {
    InterlockedDecrement(reinterpret_cast<volatile LONG*>(value));
}

namespace {
void __cdecl winThread(void* start) { runThreadStart(start); }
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

std::uintptr_t systemStartThread(ThreadStart* start) {
    keepModuleLoaded();
    // _beginthread closes the handle itself when the thread ends; the module
    // keeps it only as the mark that a thread was started.
    std::uintptr_t handle = _beginthread(winThread, 0, start);
    if (handle == static_cast<std::uintptr_t>(-1L) || handle == 0) return 0;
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

bool isLibraryLoaded(const char* path) {
    return path != nullptr && GetModuleHandleA(path) != nullptr;
}

void systemSleepMs(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

std::int64_t systemClockMs() {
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
    std::int64_t ticks = now.QuadPart - origin.QuadPart;
    return (ticks / frequency.QuadPart) * 1000 + (ticks % frequency.QuadPart) * 1000 / frequency.QuadPart;
}

std::string executablePath() {
    char buffer[1025];
    DWORD n = GetModuleFileNameA(nullptr, buffer, 1024);
    if (n == 0 || n >= 1024) return std::string();
    return std::string(buffer, n);
}

void systemRefreshTimeZone() { _tzset(); }
std::int64_t systemSecondsNow() { return static_cast<std::int64_t>(_time64(nullptr)); }
bool systemLocalParts(std::int64_t seconds, std::tm& parts) {
    __time64_t value = static_cast<__time64_t>(seconds);
    return _localtime64_s(&parts, &value) == 0;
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

const FileOps& systemFileOps() { return realFileOps; }

}  // namespace kc::platform

#endif
