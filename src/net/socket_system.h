// What each operating system's file (socket_posix.cpp, socket_win32.cpp)
// gives the shared part of the socket layer: the system's socket headers,
// for the layer's own sources only, and the bare calls.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "net/socket_calls.h"

namespace kc::net {

// The system's own socket calls, with no logic of their own.
const SocketCalls& systemSocketCalls();

}  // namespace kc::net
