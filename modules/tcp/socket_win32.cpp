// The socket layer on Winsock 2.
#if defined(_WIN32)

#include <chrono>
#include <climits>
#include <cstring>

#include "socket.h"
#include "socket_deadline.h"
#include "socket_system.h"

namespace kc::net {

namespace {

// Undoes the casts in startConnect, listenOn and acceptFrom, which hand out the system's handle as
// a plain Socket.
SOCKET handleOf(Socket socket) { return static_cast<SOCKET>(socket); }

enum Interest { Readable, Writable };

// Waits until the socket is readable or writable (a failed connect counts
// as ready, through the exception set) or the deadline passes. Returns 1
// when ready, 0 on time-out, -1 on failure.
int waitFor(SOCKET socket, Interest interest, Clock::time_point deadline) {
    // The time left is worked out again in each round, so an interrupted select goes on with the
    // rest of the wait, not with a full one.
    for (;;) {
        int left = remainingMs(deadline);
        // select overwrites the sets it is given, so both are filled afresh before each call.
        fd_set watched, failed;
        FD_ZERO(&watched);
        FD_ZERO(&failed);
        FD_SET(socket, &watched);
        FD_SET(socket, &failed);
        timeval wait;
        // timeval takes whole seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
        wait.tv_sec = left / 1000;
        wait.tv_usec = (left % 1000) * 1000;
        // Winsock ignores the first argument of select, hence the 0.
        int rc = interest == Readable ? ::select(0, &watched, nullptr, &failed, &wait)
                                      : ::select(0, nullptr, &watched, &failed, &wait);
        if (rc > 0) return 1;
        if (rc == 0) return 0;
        if (WSAGetLastError() != WSAEINTR) return -1;
    }
}

// Makes the socket non-blocking. The time limits here depend on it: accept, connect, recv and send
// return at once, and the waiting is left to waitFor. The bare recv in probe and closeSocket would
// otherwise hang on a quiet peer.
void prepare(SOCKET socket) {
    u_long on = 1;
    ::ioctlsocket(socket, FIONBIO, &on);
}

// Turns off Nagle's algorithm, so a small record goes out at once instead of waiting for the peer
// to acknowledge earlier data.
void disableDelay(SOCKET socket) {
    BOOL on = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

bool wouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }

// Sorts a failed recv for receive and probe. The two codes taken as a reset are the same two that
// kindOf calls Reset.
int failureOf(int error) {
    return error == WSAECONNRESET || error == WSAECONNABORTED ? kResetByPeer : kSocketError;
}

bool connectedToItself(SOCKET socket) {
    sockaddr_storage local, remote;
    int localLength = sizeof local, remoteLength = sizeof remote;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return false;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) {
        return false;
    }
    return localLength == remoteLength && std::memcmp(&local, &remote, localLength) == 0;
}

}  // namespace

// Winsock counts the successful startups of a process, so each one needs its own stopNetworking.
bool startNetworking() {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void stopNetworking() { ::WSACleanup(); }

// Starts a connection without waiting for it. The caller owns the returned socket, takes it
// through finishConnect and closes it if that fails. With kNoSocket nothing is left open and the
// reason is in *error, WSAEINVAL for an empty endpoint.
Socket startConnect(const Endpoint& endpoint, int* error) {
    *error = WSAEINVAL;
    if (endpoint.length <= 0) return kNoSocket;
    const auto* address = reinterpret_cast<const sockaddr*>(endpoint.address);
    SOCKET socket = ::socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return kNoSocket;
    }
    prepare(socket);
    // On a non-blocking socket connect normally fails with WSAEWOULDBLOCK, which means the attempt
    // is under way and counts as success here.
    if (::connect(socket, address, endpoint.length) == 0 || wouldBlock(WSAGetLastError())) {
        *error = 0;
        return static_cast<Socket>(socket);
    }
    *error = WSAGetLastError();
    ::closesocket(socket);
    return kNoSocket;
}

// May be called again and again on one socket while it returns kConnectPending, which leaves
// *error as it was; a waitMs of 0 only looks. The socket is never closed here, not even on
// failure.
int finishConnect(Socket socket, int waitMs, int* error) {
    SOCKET handle = handleOf(socket);
    int ready = waitFor(handle, Writable, deadlineAfter(waitMs));
    if (ready == 0) return kConnectPending;
    if (ready < 0) {
        *error = WSAGetLastError();
        return kConnectFailed;
    }
    // A failed connect shows in the exception set, with its reason in
    // SO_ERROR.
    int failure = 0;
    int length = sizeof failure;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &length) !=
        0) {
        failure = WSAGetLastError();
    }
    // A connection to itself means that no server holds the port, so it is reported as a refusal.
    // Kept open, it would occupy the port the server needs.
    if (failure == 0 && connectedToItself(handle)) failure = WSAECONNREFUSED;
    if (failure == 0) {
        // Writable without an error, yet not connected: the reason is
        // unknown; a refusal is the likeliest.
        sockaddr_storage remote;
        int remoteLength = sizeof remote;
        if (::getpeername(handle, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) {
            failure = WSAECONNREFUSED;
        }
    }
    if (failure != 0) {
        *error = failure;
        return kConnectFailed;
    }
    disableDelay(handle);
    *error = 0;
    return kConnectDone;
}

Socket connectTo(const Endpoint& endpoint, int timeoutMs) {
    auto deadline = deadlineAfter(timeoutMs);
    int error = 0;
    Socket socket = startConnect(endpoint, &error);
    if (socket == kNoSocket) return kNoSocket;
    // The deadline was set before startConnect, so both steps share one time limit. An attempt
    // still pending when it runs out is closed like a failed one.
    if (finishConnect(socket, remainingMs(deadline), &error) != kConnectDone) {
        ::closesocket(handleOf(socket));
        return kNoSocket;
    }
    return socket;
}

Socket listenOn(const Endpoint& endpoint, int backlog) {
    if (endpoint.length <= 0) return kNoSocket;
    const auto* address = reinterpret_cast<const sockaddr*>(endpoint.address);
    SOCKET socket = ::socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return kNoSocket;
    prepare(socket);
    // Lets a listener come back on its port while old connections of that
    // port wait out their close.
    BOOL on = TRUE;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    if (::bind(socket, address, endpoint.length) != 0 || ::listen(socket, backlog) != 0) {
        ::closesocket(socket);
        return kNoSocket;
    }
    return static_cast<Socket>(socket);
}

// Tries accept before waiting, so a connection already queued is taken even with a time-out of 0.
// kNoSocket stands for both a time-out and a failure. peer may be null.
Socket acceptFrom(Socket listener, int timeoutMs, Endpoint* peer) {
    auto deadline = deadlineAfter(timeoutMs);
    for (;;) {
        sockaddr_storage address;
        int length = sizeof address;
        SOCKET socket = ::accept(handleOf(listener), reinterpret_cast<sockaddr*>(&address), &length);
        if (socket != INVALID_SOCKET) {
            prepare(socket);
            disableDelay(socket);
            if (peer != nullptr) {
                std::memcpy(peer->address, &address, length);
                peer->length = length;
            }
            return static_cast<Socket>(socket);
        }
        int error = WSAGetLastError();
        // WSAECONNRESET concerns a client that gave up while still in the queue; the listener
        // itself goes on working.
        if (error == WSAEINTR || error == WSAECONNRESET) continue;
        if (!wouldBlock(error)) return kNoSocket;
        // Readiness is only a hint, as the client may be gone by the time accept runs. The loop
        // therefore tries again under the same deadline.
        if (waitFor(handleOf(listener), Readable, deadline) <= 0) return kNoSocket;
    }
}

bool localEndpoint(Socket socket, Endpoint* out) {
    // The call reads length as the room available and overwrites it with the size of the address,
    // which differs between IPv4 and IPv6.
    int length = sizeof out->address;
    if (::getsockname(handleOf(socket), reinterpret_cast<sockaddr*>(out->address), &length) != 0) {
        return false;
    }
    out->length = length;
    return true;
}

bool remoteEndpoint(Socket socket, Endpoint* out) {
    int length = sizeof out->address;
    if (::getpeername(handleOf(socket), reinterpret_cast<sockaddr*>(out->address), &length) != 0) {
        return false;
    }
    out->length = length;
    return true;
}

// Returns the number of bytes read, which may be fewer than size, 0 on a time-out, or a negative
// code. Callers must look at the result first: after a time-out *error can still hold the
// would-block code.
int receive(Socket socket, char* buffer, int size, int timeoutMs, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = WSAEINVAL;
    if (buffer == nullptr || size <= 0) return kSocketError;
    auto deadline = deadlineAfter(timeoutMs);
    for (;;) {
        int n = ::recv(handleOf(socket), buffer, size, 0);
        if (n > 0) return n;
        *error = 0;
        // An orderly end of the stream leaves *error at 0, which Connection::logBreak words as
        // "end of stream".
        if (n == 0) return kClosedByPeer;
        *error = WSAGetLastError();
        if (*error == WSAEINTR) continue;
        if (!wouldBlock(*error)) return failureOf(*error);
        // With no time left the select is spared, so a time-out of 0 costs a single recv when no
        // data is there.
        if (remainingMs(deadline) == 0) return 0;
        int ready = waitFor(handleOf(socket), Readable, deadline);
        if (ready < 0) {
            *error = WSAGetLastError();
            return kSocketError;
        }
        if (ready == 0) return 0;
    }
}

// Returns true only when the system has taken all the bytes; a count of 0 succeeds without
// touching the socket. After false, part of the data may already be on its way, so the stream
// can't simply be carried on with a new record.
bool sendAll(Socket socket, const char* bytes, int count, int timeoutMs, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = WSAEINVAL;
    if (count < 0 || (bytes == nullptr && count > 0)) return false;
    auto deadline = deadlineAfter(timeoutMs);
    int sent = 0;
    while (sent < count) {
        int n = ::send(handleOf(socket), bytes + sent, count - sent, 0);
        if (n > 0) {
            sent += n;
            continue;
        }
        // A send that takes nothing without failing is handled like a full buffer: wait until
        // writable, then try again.
        int failure = n < 0 ? WSAGetLastError() : WSAEWOULDBLOCK;
        if (failure == WSAEINTR) continue;
        if (!wouldBlock(failure)) {
            *error = failure;
            return false;
        }
        int ready = waitFor(handleOf(socket), Writable, deadline);
        if (ready <= 0) {
            *error = ready == 0 ? WSAETIMEDOUT : WSAGetLastError();
            return false;
        }
    }
    *error = 0;
    return true;
}

// Looks for a break without waiting and without consuming data, since MSG_PEEK leaves the byte for
// receive. 0 means only that no break shows: unread bytes hide an end of stream behind them until
// they have been read.
int probe(Socket socket, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = 0;
    char byte;
    int n = ::recv(handleOf(socket), &byte, 1, MSG_PEEK);
    if (n > 0) return 0;
    if (n == 0) return kClosedByPeer;
    int failure = WSAGetLastError();
    if (wouldBlock(failure) || failure == WSAEINTR) return 0;
    *error = failure;
    return failureOf(failure);
}

ErrorKind kindOf(int error) {
    switch (error) {
        case WSAECONNREFUSED:
            return ErrorKind::Refused;
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
        case WSAENETDOWN:
        case WSAEHOSTDOWN:
        case WSAEADDRNOTAVAIL:
            return ErrorKind::Unreachable;
        case WSAETIMEDOUT:
            return ErrorKind::TimedOut;
        case WSAECONNRESET:
        case WSAECONNABORTED:
            return ErrorKind::Reset;
        default:
            return ErrorKind::Other;
    }
}

// Lets code without the socket headers, such as Connection::send, recognise the time-out that
// sendAll reports.
int timedOutError() { return WSAETIMEDOUT; }

std::string errorText(int error) {
    char buffer[512];
    // No arguments are passed for placeholders such as %1 in a system text, so they must be left
    // alone. The call returns 0 when it finds no text for the code.
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, static_cast<DWORD>(error), 0, buffer,
                                    sizeof buffer, nullptr);
    // The system's texts end in CR LF (and sometimes a full stop before).
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' ||
                          buffer[length - 1] == ' ' || buffer[length - 1] == '.')) {
        --length;
    }
    if (length == 0) return "unknown error";
    return std::string(buffer, length);
}

// On Windows the name lookup reports its errors as Winsock codes, so the same texts serve.
std::string lookupErrorText(int error) { return errorText(error); }

void closeSocket(Socket socket, CloseMode mode) {
    // Closing kNoSocket does nothing, so Connection can close its sockets without checking first.
    if (socket == kNoSocket) return;
    SOCKET handle = handleOf(socket);
    if (mode == CloseMode::Abortive) {
        linger off;
        // Lingering switched on with a time of 0 makes closesocket discard unsent data and reset
        // the connection.
        off.l_onoff = 1;
        off.l_linger = 0;
        ::setsockopt(handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off), sizeof off);
    } else {
        // Unread bytes would turn the close into a reset; drop what has
        // already arrived so that the peer reads the end of the stream.
        ::shutdown(handle, SD_SEND);
        char scrap[4096];
        // The loop ends when nothing more is waiting, and after 64 rounds at the latest (64 * 4096
        // = 262144 bytes), so a peer that keeps sending can't hold up the close.
        for (int round = 0; round < 64 && ::recv(handle, scrap, sizeof scrap, 0) > 0; ++round) {
        }
    }
    ::closesocket(handle);
}

}  // namespace kc::net

#endif
