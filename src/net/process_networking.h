// The platform's networking for a library that may be unloaded and loaded
// again while the process runs (the TCP communication module): started the
// first time it is needed and never stopped, so that no thread of the
// process is ever left with networking state that an unload took away.
#pragma once

namespace kc::net {

// Starts the networking for the rest of the process's life, the first time
// in each load of the calling library; later calls only say whether it is
// usable. Never paired with stopNetworking.
//
// On Windows: Winsock keeps state per thread (every thread that made a
// socket call has some) and per process (its count of starts), and both go
// when the count falls to zero or ws2_32.dll leaves the process. A host
// thread that polls protoIsConnected makes socket calls through this
// library; were Winsock cleaned up at every stop, and ws2_32.dll unloaded
// with this library, that thread would meet a torn-down Winsock in the next
// run. So ws2_32.dll is pinned (it stays loaded until the process ends,
// whoever frees it) and the start is never undone; the cost is one loaded
// system library and Winsock's few kilobytes for a process that once used
// the link. On POSIX there is nothing to start.
bool startNetworkingForProcess();

}  // namespace kc::net
