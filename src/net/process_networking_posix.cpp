// POSIX sockets need no start (see process_networking.h).
#if !defined(_WIN32)

#include "net/process_networking.h"

namespace kc::net {

bool startNetworkingForProcess() { return true; }

}  // namespace kc::net

#endif
