// The lock inside a HostDatabase record, from the host's side: a host
// initialises it before it registers the record and deletes it after the
// instance is gone. Windows: a CRITICAL_SECTION; POSIX: a pthread mutex.
#pragma once

#include "kc/host_database.h"

namespace kc::hostkit {

void initHostLock(HostDatabaseLock* lock);
void destroyHostLock(HostDatabaseLock* lock);
// Whether the calling thread holds the lock (POSIX: whether anyone holds
// it, which is what a host's operation needs to know: the module holds it
// for every call).
bool hostLockHeld(HostDatabaseLock* lock);

}  // namespace kc::hostkit
