/*
 * Keeps a pthread mutex in the raw storage of a HostDatabaseLock, built there by initHostLock and
 * reached by a cast afterwards.
 */
#if !defined(_WIN32)

#include <pthread.h>

#include <new>

#include "hostkit/host_lock.h"

namespace kc::hostkit {

static_assert(sizeof(pthread_mutex_t) <= sizeof(HostDatabaseLock), "host lock storage");

static pthread_mutex_t* hostMutex(HostDatabaseLock* lock) {
    return reinterpret_cast<pthread_mutex_t*>(lock->storage);
}

void initHostLock(HostDatabaseLock* lock) {
    pthread_mutex_init(new (lock->storage) pthread_mutex_t, nullptr);
}

void destroyHostLock(HostDatabaseLock* lock) { pthread_mutex_destroy(hostMutex(lock)); }

bool hostLockHeld(HostDatabaseLock* lock) {
    // A trylock that succeeds has taken the mutex, so it must be unlocked again before answering
    // false.
    if (pthread_mutex_trylock(hostMutex(lock)) != 0) return true;
    pthread_mutex_unlock(hostMutex(lock));
    return false;
}

}  // namespace kc::hostkit

#endif
