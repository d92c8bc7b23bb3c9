// The lock inside a host's HostDatabase record, held for every call into
// the host. The host initialises and deletes it; the module only enters and
// leaves it. Apart from platform.h, so that the platform's interface does
// not carry the host's record.
#pragma once

#include "kc/host_database.h"

namespace kc::platform {

void enterHostLock(HostDatabaseLock* lock);
void leaveHostLock(HostDatabaseLock* lock);

}  // namespace kc::platform
