#include <dlfcn.h>
#include <sys/file.h>

#include <atomic>
#include <cerrno>

#include "bench_host.h"
#include "log_waits.h"

namespace {

std::atomic<std::int64_t> locks{0}, refusals{0}, waits{0}, waitNs{0};
thread_local std::int64_t refusedSinceNs = 0;

using FlockFn = int (*)(int, int);

FlockFn realFlock() {
    static FlockFn real = reinterpret_cast<FlockFn>(dlsym(RTLD_NEXT, "flock"));
    return real;
}

}  // namespace

// The program exports this flock (see CMakeLists.txt), so the protocol
// module's calls come here first; all but the counting is the C library's.
extern "C" int flock(int fd, int operation) noexcept {
    FlockFn real = realFlock();
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    int result = real(fd, operation);
    if ((operation & LOCK_EX) == 0) return result;
    int error = errno;
    ++locks;
    if (result != 0 && error == EWOULDBLOCK) {
        ++refusals;
        if (refusedSinceNs == 0) refusedSinceNs = kc::bench::nowNs();
    } else if (result == 0 && refusedSinceNs != 0) {
        ++waits;
        waitNs += kc::bench::nowNs() - refusedSinceNs;
        refusedSinceNs = 0;
    }
    errno = error;
    return result;
}

namespace kc::bench {

bool logWaitsCounted() { return realFlock() != nullptr; }

LogWaits logWaits() { return {locks.load(), refusals.load(), waits.load(), waitNs.load()}; }

}  // namespace kc::bench
