// The platform interface on POSIX: the system calls only; what both
// systems share lives in system_calls.cpp.
#if !defined(_WIN32)

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "platform/host_lock.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace kc::platform {

static_assert(sizeof(pthread_mutex_t) <= 64, "Lock storage too small");
static_assert(sizeof(pthread_mutex_t) <= sizeof(HostDatabaseLock), "host lock storage");

static pthread_mutex_t* mutexOf(unsigned char* storage) {
    return reinterpret_cast<pthread_mutex_t*>(storage);
}

Lock::Lock() { pthread_mutex_init(new (storage_) pthread_mutex_t, nullptr); }
Lock::~Lock() { pthread_mutex_destroy(mutexOf(storage_)); }
void Lock::enter() { pthread_mutex_lock(mutexOf(storage_)); }
bool Lock::tryEnter() { return pthread_mutex_trylock(mutexOf(storage_)) == 0; }
void Lock::leave() { pthread_mutex_unlock(mutexOf(storage_)); }

static_assert(sizeof(pthread_cond_t) <= 64, "Condition storage too small");

static pthread_cond_t* conditionOf(unsigned char* storage) {
    return reinterpret_cast<pthread_cond_t*>(storage);
}

// On the monotonic clock, so that a change of the wall clock neither cuts a
// timed wait short nor stretches it.
Condition::Condition() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(new (storage_) pthread_cond_t, &attributes);
    pthread_condattr_destroy(&attributes);
}
Condition::~Condition() { pthread_cond_destroy(conditionOf(storage_)); }
void Condition::wait(Lock& lock) { pthread_cond_wait(conditionOf(storage_), mutexOf(lock.storage_)); }
void Condition::waitFor(Lock& lock, int milliseconds) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    const long long ns = static_cast<long long>(until.tv_nsec) +
                         static_cast<long long>(milliseconds < 0 ? 0 : milliseconds) * 1000000LL;
    until.tv_sec += static_cast<time_t>(ns / 1000000000LL);
    until.tv_nsec = static_cast<long>(ns % 1000000000LL);
    pthread_cond_timedwait(conditionOf(storage_), mutexOf(lock.storage_), &until);
}
void Condition::notifyOne() { pthread_cond_signal(conditionOf(storage_)); }
void Condition::notifyAll() { pthread_cond_broadcast(conditionOf(storage_)); }

static pthread_mutex_t* hostMutex(HostDatabaseLock* lock) {
    return reinterpret_cast<pthread_mutex_t*>(lock->storage);
}
void enterHostLock(HostDatabaseLock* lock) { pthread_mutex_lock(hostMutex(lock)); }
void leaveHostLock(HostDatabaseLock* lock) { pthread_mutex_unlock(hostMutex(lock)); }

void atomicIncrement(volatile int32_t* value) {
    __atomic_fetch_add(const_cast<int32_t*>(value), 1, __ATOMIC_SEQ_CST);
}
void atomicDecrement(volatile int32_t* value) {
    __atomic_fetch_sub(const_cast<int32_t*>(value), 1, __ATOMIC_SEQ_CST);
}

namespace {
void* posixThread(void* start) {
    runThreadStart(start);
    return nullptr;
}
}  // namespace

// A host may unload the module right after protoDelete returns, while the
// ending thread still returns through the module's code, and POSIX has no
// call that unloads a library and ends the calling thread in one. Once a
// thread has been started the module therefore stays in the process until
// it exits.
static void keepModuleLoaded() {
    static const bool pinned = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&keepModuleLoaded), &info) == 0 || !info.dli_fname) {
            return false;
        }
        return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }();
    (void)pinned;
}

std::uintptr_t systemStartThread(ThreadStart* start) {
    keepModuleLoaded();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attributes, posixThread, start);
    pthread_attr_destroy(&attributes);
    if (rc != 0) return 0;
    // pthread_t is an integer on glibc; any non-zero mark will do, the mark
    // is never waited on.
    std::uintptr_t mark = static_cast<std::uintptr_t>(thread);
    return mark != 0 ? mark : 1;
}

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t), "a thread's handle is a pthread_t");

// Joinable: the module is not pinned for it, since whoever started it waits
// for its end before the module may go.
std::uintptr_t systemStartJoinableThread(ThreadStart* start) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, posixThread, start) != 0) return 0;
    return static_cast<std::uintptr_t>(thread);
}

void systemJoinThread(std::uintptr_t handle) { pthread_join(static_cast<pthread_t>(handle), nullptr); }

void* loadLibrary(const char* path) { return path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr; }
void* findSymbol(void* library, const char* name) {
    return (library && name) ? dlsym(library, name) : nullptr;
}
void freeLibrary(void* library) {
    if (library) dlclose(library);
}

void systemSleepMs(int milliseconds) {
    timespec request{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

std::int64_t systemClockMs() {
    static const timespec origin = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t;
    }();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole milliseconds of the whole interval: a reading never runs ahead
    // of the time that has passed, so two readings differ by at least the
    // whole milliseconds between them.
    std::int64_t ns = (static_cast<std::int64_t>(now.tv_sec) - origin.tv_sec) * 1000000000 +
                      (now.tv_nsec - origin.tv_nsec);
    return ns / 1000000;
}

std::string systemExecutablePath() {
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

long systemProcessId() { return static_cast<long>(getpid()); }

void systemRefreshTimeZone() { tzset(); }
std::int64_t systemWallClockMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
bool systemLocalParts(std::int64_t seconds, std::tm& parts) {
    time_t value = static_cast<time_t>(seconds);
    return localtime_r(&value, &parts) != nullptr;
}

namespace {
int posixOpenExclusive(const char* path, bool create) {
    int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    int fd = ::open(path, flags, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    if (fd < 0) return -1;
    // flock locks belong to the open file description, so two opens in one
    // process conflict just as two processes do.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            errno = EACCES;
            return kFileHeld;
        }
        errno = error;
        return -1;
    }
    return fd;
}
int posixOpenRead(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }
int posixRead(int fd, void* buffer, unsigned count) {
    return static_cast<int>(::read(fd, buffer, count));
}
int posixWrite(int fd, const void* buffer, unsigned count) {
    return static_cast<int>(::write(fd, buffer, count));
}
std::int64_t posixSeekEnd(int fd) { return static_cast<std::int64_t>(::lseek(fd, 0, SEEK_END)); }
int posixClose(int fd) { return ::close(fd); }
std::int64_t posixSeek(int fd, std::int64_t offset, int whence) {
    return static_cast<std::int64_t>(::lseek(fd, static_cast<off_t>(offset), whence == 2 ? SEEK_END : SEEK_SET));
}
int posixOpenAppend(const char* path) {
    // O_NONBLOCK: a named pipe without a reader fails the open at once
    // instead of holding it; the flag is cleared again for a regular file.
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK,
                    S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    return fd;
}
int posixKindOf(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) return kNoFile;
    if (S_ISREG(st.st_mode)) return kRegularFile;
    return S_ISDIR(st.st_mode) ? kFolder : kOtherFile;
}

const FileOps realFileOps{posixOpenExclusive, posixOpenRead, posixRead,       posixWrite,
                          posixSeekEnd,       posixClose,    posixSeek,       posixOpenAppend,
                          posixKindOf};
}  // namespace

const FileOps& systemFileOps() { return realFileOps; }

std::FILE* openFile(const char* path, const char* mode) { return std::fopen(path, mode); }

bool replaceFile(const char* from, const char* to) { return std::rename(from, to) == 0; }

}  // namespace kc::platform

#endif
