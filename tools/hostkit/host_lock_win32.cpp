/*
 * Uses a HostDatabaseLock directly as a CRITICAL_SECTION, with a compile-time check that both have
 * the same size.
 */
#if defined(_WIN32)

#include <windows.h>

#include <cstdint>

#include "hostkit/host_lock.h"

namespace kc::hostkit {

static_assert(sizeof(CRITICAL_SECTION) == sizeof(HostDatabaseLock),
              "HostDatabaseLock must be a CRITICAL_SECTION");

static CRITICAL_SECTION* hostSection(HostDatabaseLock* lock) {
    return reinterpret_cast<CRITICAL_SECTION*>(lock);
}

void initHostLock(HostDatabaseLock* lock) { InitializeCriticalSection(hostSection(lock)); }

void destroyHostLock(HostDatabaseLock* lock) { DeleteCriticalSection(hostSection(lock)); }

bool hostLockHeld(HostDatabaseLock* lock) {
    // OwningThread has the type HANDLE but holds the owner's thread id, so the id is widened to
    // pointer size for the comparison.
    return hostSection(lock)->OwningThread ==
           reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(GetCurrentThreadId()));
}

}  // namespace kc::hostkit

#endif
