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
#include <string>

#include "platform/host_lock.h"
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
bool Lock::tryEnter() { return TryEnterCriticalSection(sectionOf(storage_)) != 0; }
void Lock::leave() { LeaveCriticalSection(sectionOf(storage_)); }

static_assert(sizeof(CONDITION_VARIABLE) <= 64, "Condition storage too small");

static CONDITION_VARIABLE* conditionOf(unsigned char* storage) {
    return reinterpret_cast<CONDITION_VARIABLE*>(storage);
}

Condition::Condition() { InitializeConditionVariable(new (storage_) CONDITION_VARIABLE); }
// A Win32 condition variable holds no resource: nothing to destroy.
Condition::~Condition() = default;
void Condition::wait(Lock& lock) {
    SleepConditionVariableCS(conditionOf(storage_), sectionOf(lock.storage_), INFINITE);
}
void Condition::waitFor(Lock& lock, int milliseconds) {
    SleepConditionVariableCS(conditionOf(storage_), sectionOf(lock.storage_),
                             static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds));
}
void Condition::notifyOne() { WakeConditionVariable(conditionOf(storage_)); }
void Condition::notifyAll() { WakeAllConditionVariable(conditionOf(storage_)); }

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
// What a new thread is handed: its start and the reference to the module
// that was taken for it.
struct WinThreadStart {
    ThreadStart* start;
    HMODULE reference;
};

// The thread holds a reference to the module for its whole life (taken in
// systemStartThread), so a host that unloads the module right after
// protoDelete leaves it in place until the thread is done. The thread gives
// that same reference up as it ends: FreeLibraryAndExitThread lives in the
// system, so no code of the module runs once the reference is gone and the
// module may be unloaded under it. Everything of the thread's own has ended
// with runThreadStart; nothing here needs destroying.
unsigned __stdcall winThread(void* raw) {
    WinThreadStart handed = *static_cast<WinThreadStart*>(raw);
    delete static_cast<WinThreadStart*>(raw);
    runThreadStart(handed.start);
    FreeLibraryAndExitThread(handed.reference, 0);
    return 0;  // not reached
}
}  // namespace

std::uintptr_t systemStartThread(ThreadStart* start) {
    HMODULE reference = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&winThread), &reference) == 0) {
        return 0;
    }
    auto* handed = new (std::nothrow) WinThreadStart{start, reference};
    if (handed == nullptr) {
        FreeLibrary(reference);
        return 0;
    }
    // _beginthreadex, not _beginthread: the thread never returns into the
    // runtime (it ends in FreeLibraryAndExitThread), so the runtime would
    // never close a _beginthread handle. The handle is closed at once; the
    // thread's id is the mark that a thread was started.
    unsigned id = 0;
    std::uintptr_t handle = _beginthreadex(nullptr, 0, winThread, handed, 0, &id);
    if (handle == 0) {
        delete handed;
        FreeLibrary(reference);
        return 0;
    }
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return id != 0 ? id : 1;
}

namespace {
// A joined thread needs no reference of its own to the module: whoever
// started it waits for its end before the module may go.
unsigned __stdcall joinableWinThread(void* start) {
    runThreadStart(start);
    return 0;
}
}  // namespace

std::uintptr_t systemStartJoinableThread(ThreadStart* start) {
    unsigned id = 0;
    return _beginthreadex(nullptr, 0, joinableWinThread, start, 0, &id);
}

void systemJoinThread(std::uintptr_t handle) {
    HANDLE thread = reinterpret_cast<HANDLE>(handle);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

namespace {
// Paths are UTF-8 inside the module and the tools; the system takes them in
// UTF-16, so each path call converts here and nowhere else (the ANSI calls
// would turn every letter outside the ANSI code page into "?"). A path that
// is not UTF-8 is 8-bit text from outside, from a host or a settings file
// saved by an editor in the ANSI code page, and is read in that code page.
// On the stack: the log's file calls must work when memory is short, and
// the module's paths are at most 1024 bytes.
class WidePath {
public:
    explicit WidePath(const char* path) {
        if (path == nullptr) return;
        int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, text_, kChars);
        if (length <= 0 && GetLastError() == ERROR_NO_UNICODE_TRANSLATION) {
            length = MultiByteToWideChar(CP_ACP, 0, path, -1, text_, kChars);
        }
        ok_ = length > 0;
    }
    WidePath(const WidePath&) = delete;
    WidePath& operator=(const WidePath&) = delete;
    // False for a path too long or not convertible; errno is then set.
    bool ok() const {
        if (!ok_) errno = ENAMETOOLONG;
        return ok_;
    }
    const wchar_t* c_str() const { return text_; }

private:
    static constexpr int kChars = 2048;
    wchar_t text_[kChars] = {};
    bool ok_ = false;
};

std::string utf8Of(const wchar_t* wide, int count) {
    int length = WideCharToMultiByte(CP_UTF8, 0, wide, count, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, count, &text[0], length, nullptr, nullptr);
    return text;
}
}  // namespace

void* loadLibrary(const char* path) {
    WidePath wide(path);
    return wide.ok() ? reinterpret_cast<void*>(LoadLibraryW(wide.c_str())) : nullptr;
}
void* findSymbol(void* library, const char* name) {
    if (!library || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void freeLibrary(void* library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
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

// UTF-8, like every path inside; a path too long for the buffer (cut short
// by the system) counts as none.
std::string systemExecutablePath() {
    wchar_t buffer[1025];
    DWORD n = GetModuleFileNameW(nullptr, buffer, 1024);
    if (n == 0 || n >= 1024) return std::string();
    return utf8Of(buffer, static_cast<int>(n));
}

long systemProcessId() { return static_cast<long>(GetCurrentProcessId()); }

void systemRefreshTimeZone() { _tzset(); }
// FILETIME counts 100 ns steps since 1601; the runtime's time since 1970.
std::int64_t systemWallClockMs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    std::int64_t ticks = (static_cast<std::int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return ticks / 10000 - 11644473600000LL;
}
bool systemLocalParts(std::int64_t seconds, std::tm& parts) {
    __time64_t value = static_cast<__time64_t>(seconds);
    return _localtime64_s(&parts, &value) == 0;
}

namespace {
int winOpenExclusive(const char* path, bool create) {
    int flags = _O_RDWR | _O_BINARY | (create ? _O_CREAT : 0);
    // Other writers are shut out, readers are not: a program that keeps the
    // log open to read it (and shares writing) never holds an entry up.
    WidePath wide(path);
    if (!wide.ok()) return -1;
    int fd = _wsopen(wide.c_str(), flags, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    // errno is EACCES for a file held elsewhere and for one that may not be
    // opened at all; the system's own error number tells them apart.
    if (fd < 0 && (_doserrno == ERROR_SHARING_VIOLATION || _doserrno == ERROR_LOCK_VIOLATION)) {
        return kFileHeld;
    }
    return fd;
}
int winOpenRead(const char* path) {
    WidePath wide(path);
    return wide.ok() ? _wsopen(wide.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, _S_IREAD) : -1;
}
int winRead(int fd, void* buffer, unsigned count) { return _read(fd, buffer, count); }
int winWrite(int fd, const void* buffer, unsigned count) { return _write(fd, buffer, count); }
// 64 bits on both widths: _lseek's long would fail past 2 GiB.
std::int64_t winSeekEnd(int fd) { return _lseeki64(fd, 0, SEEK_END); }
int winClose(int fd) { return _close(fd); }
std::int64_t winSeek(int fd, std::int64_t offset, int whence) {
    return _lseeki64(fd, offset, whence == 2 ? SEEK_END : SEEK_SET);
}
int winKindOf(const char* path) {
    WidePath wide(path);
    if (!wide.ok()) return kNoFile;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return kNoFile;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kFolder;
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? kOtherFile : kRegularFile;
}
int winOpenAppend(const char* path) {
    WidePath wide(path);
    if (!wide.ok()) return -1;
    int fd = _wsopen(wide.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _SH_DENYNO,
                     _S_IREAD | _S_IWRITE);
    if (fd < 0) return -1;
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != FILE_TYPE_DISK) {
        _close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

const FileOps realFileOps{winOpenExclusive, winOpenRead, winRead,    winWrite,     winSeekEnd,
                          winClose,         winSeek,     winOpenAppend, winKindOf};
}  // namespace

const FileOps& systemFileOps() { return realFileOps; }

std::FILE* openFile(const char* path, const char* mode) {
    WidePath widePath(path);
    WidePath wideMode(mode);
    if (!widePath.ok() || !wideMode.ok()) return nullptr;
    return _wfopen(widePath.c_str(), wideMode.c_str());
}

bool replaceFile(const char* from, const char* to) {
    WidePath wideFrom(from);
    WidePath wideTo(to);
    if (!wideFrom.ok() || !wideTo.ok()) return false;
    return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace kc::platform

#endif
