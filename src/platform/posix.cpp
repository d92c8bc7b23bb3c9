// POSIX implementation of the platform interface.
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

#include <atomic>
#include <mutex>
#include <new>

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
void Lock::leave() { pthread_mutex_unlock(mutexOf(storage_)); }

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
struct ThreadStart {
    ThreadEntry entry;
    void* argument;
};
void* threadTrampoline(void* raw) {
    ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    start.entry(start.argument);
    return nullptr;
}
}  // namespace

// A host may unload the module right after protoDelete returns, while the
// ending thread still returns through the module's code. Once a thread has
// been started the module therefore stays in the process until it exits.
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

std::uintptr_t startThread(ThreadEntry entry, void* argument) {
    keepModuleLoaded();
    if (threadStartFailing()) return 0;
    auto* start = new (std::nothrow) ThreadStart{entry, argument};
    if (start == nullptr) return 0;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attributes, threadTrampoline, start);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        delete start;
        return 0;
    }
    // pthread_t is an integer on glibc; any non-zero mark will do, the handle
    // is never waited on.
    std::uintptr_t handle = static_cast<std::uintptr_t>(thread);
    return handle != 0 ? handle : 1;
}

void* loadLibrary(const char* path) { return path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr; }
void* findSymbol(void* library, const char* name) {
    return (library && name) ? dlsym(library, name) : nullptr;
}
void freeLibrary(void* library) {
    if (library) dlclose(library);
}

static std::atomic<SleepSource> sleepSource{nullptr};
void setSleepSource(SleepSource source) { sleepSource = source; }

bool isLibraryLoaded(const char* path) {
    void* handle = path ? dlopen(path, RTLD_NOW | RTLD_NOLOAD) : nullptr;
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

void sleepMs(int milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    if (SleepSource source = sleepSource.load()) {
        source(milliseconds);
        return;
    }
    timespec request{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

std::int32_t monotonicMs() {
    static const timespec origin = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t;
    }();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ms = (static_cast<long long>(now.tv_sec) - origin.tv_sec) * 1000LL +
                   (now.tv_nsec - origin.tv_nsec) / 1000000L;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}


std::string executablePath() {
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

// The runtime's time-zone state is shared by the whole process and its
// refresh is not safe to run on two threads at once.
static std::mutex& timeZoneMutex() {
    static std::mutex m;
    return m;
}

LocalTime systemLocalTime() {
    std::lock_guard<std::mutex> guard(timeZoneMutex());
    tzset();
    time_t now = time(nullptr);
    struct tm parts {};
    localtime_r(&now, &parts);
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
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
        errno = (error == EWOULDBLOCK) ? EACCES : error;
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
long posixSeekEnd(int fd) { return static_cast<long>(::lseek(fd, 0, SEEK_END)); }
int posixClose(int fd) { return ::close(fd); }

const FileOps realFileOps{posixOpenExclusive, posixOpenRead, posixRead,
                          posixWrite,         posixSeekEnd,  posixClose};
}  // namespace

const FileOps& defaultFileOps() { return realFileOps; }

int lastError() { return errno; }
void setLastError(int error) { errno = error; }

}  // namespace kc::platform

#endif
