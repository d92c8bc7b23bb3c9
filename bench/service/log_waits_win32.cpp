#include "log_waits.h"

namespace kc::bench {

// The Windows log takes its files with share modes inside the open; there is
// no call to count in front of it.
bool logWaitsCounted() { return false; }

LogWaits logWaits() { return {}; }

}  // namespace kc::bench
