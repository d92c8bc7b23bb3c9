// The socket layer on POSIX sockets.
#if !defined(_WIN32)

#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>

#include "socket.h"
#include "socket_deadline.h"
#include "socket_system.h"

#if !defined(MSG_NOSIGNAL)
// The flag keeps a send on a broken connection from raising SIGPIPE, which by default ends the
// process; sendAll then sees EPIPE.
#define MSG_NOSIGNAL 0  // platforms without it use SO_NOSIGPIPE below
#endif

namespace kc::net {

namespace {

int fdOf(Socket socket) { return static_cast<int>(socket); }

// Waits until fd shows one of events or the deadline passes; a signal that
// interrupts the wait does not shorten it. Returns the events seen, 0 on
// time-out, -1 on failure.
int waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        // The time left is worked out anew on each turn: with 500 ms allowed and a signal after
        // 200, the next poll gets about 300.
        int rc = ::poll(&entry, 1, remainingMs(deadline));
        // May hold POLLERR or POLLHUP although the caller did not ask for them; poll reports these
        // unasked.
        if (rc > 0) return entry.revents;
        if (rc == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// Every socket made or accepted here passes through this. The loops below rely on non-blocking
// calls: a blocking recv, send or accept would wait past the caller's deadline. Close-on-exec
// keeps the descriptor out of programs the host starts.
void prepare(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#if defined(SO_NOSIGPIPE)
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

// Turns off Nagle's algorithm, so a small message goes out at once instead of waiting for earlier
// bytes to be acknowledged.
void disableDelay(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

int failureOf(int error) {
    return error == ECONNRESET || error == EPIPE ? kResetByPeer : kSocketError;
}

// A connection to a port on the own host that nobody listens on can end up
// connected to itself (simultaneous open); that is no connection.
bool connectedToItself(int fd) {
    sockaddr_storage local, remote;
    socklen_t localLength = sizeof local, remoteLength = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return false;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) return false;
    return localLength == remoteLength && std::memcmp(&local, &remote, localLength) == 0;
}

// The two forms of strerror_r.
[[maybe_unused]] std::string textOf(int result, const char* buffer) {
    return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] std::string textOf(const char* result, const char*) {
    return result != nullptr ? result : "unknown error";
}

}  // namespace

bool startNetworking() { return true; }
void stopNetworking() {}

Socket startConnect(const Endpoint& endpoint, int* error) {
    *error = EINVAL;
    // An endpoint without an address fails with the EINVAL set above.
    if (endpoint.length <= 0) return kNoSocket;
    const auto* address = reinterpret_cast<const sockaddr*>(endpoint.address);
    // The family comes from the address itself, so IPv4 and IPv6 endpoints take the same path.
    int fd = ::socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        *error = errno;
        return kNoSocket;
    }
    prepare(fd);
    // EINPROGRESS and EINTR both leave the connect going on in the background. Even an immediate
    // success is reported as merely started, so finishConnect has to follow in every case.
    if (::connect(fd, address, static_cast<socklen_t>(endpoint.length)) == 0 ||
        errno == EINPROGRESS || errno == EINTR) {
        *error = 0;
        return static_cast<Socket>(fd);
    }
    *error = errno;
    ::close(fd);
    return kNoSocket;
}

// Leaves the socket open whatever the outcome. After kConnectPending the caller may call again
// with the same socket, and *error is untouched; after kConnectFailed the caller closes it, as
// connectTo does.
int finishConnect(Socket socket, int waitMs, int* error) {
    int fd = fdOf(socket);
    int events = waitFor(fd, POLLOUT, deadlineAfter(waitMs));
    if (events == 0) return kConnectPending;
    if (events < 0) {
        *error = errno;
        return kConnectFailed;
    }
    int failure = 0;
    socklen_t length = sizeof failure;
    // Writable only means that the attempt has ended; SO_ERROR tells how. Reading it also clears
    // it, so the outcome can be fetched once.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) failure = errno;
    // Writable with no error pending: a hang-up without an error number
    // (which some systems report for a refused loopback connect) is none.
    if (failure == 0 && (events & (POLLERR | POLLHUP)) != 0) failure = ECONNREFUSED;
    // Reported as refused, since nobody was listening on that port.
    if (failure == 0 && connectedToItself(fd)) failure = ECONNREFUSED;
    if (failure != 0) {
        *error = failure;
        return kConnectFailed;
    }
    disableDelay(fd);
    *error = 0;
    return kConnectDone;
}

Socket connectTo(const Endpoint& endpoint, int timeoutMs) {
    // One deadline covers both steps, so time spent in startConnect is taken off the wait in
    // finishConnect.
    auto deadline = deadlineAfter(timeoutMs);
    int error = 0;
    Socket socket = startConnect(endpoint, &error);
    if (socket == kNoSocket) return kNoSocket;
    // An attempt still pending at the deadline counts as failed here and is given up.
    if (finishConnect(socket, remainingMs(deadline), &error) != kConnectDone) {
        ::close(fdOf(socket));
        return kNoSocket;
    }
    return socket;
}

Socket listenOn(const Endpoint& endpoint, int backlog) {
    if (endpoint.length <= 0) return kNoSocket;
    const auto* address = reinterpret_cast<const sockaddr*>(endpoint.address);
    int fd = ::socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) return kNoSocket;
    prepare(fd);
    // Must be set before bind; it lets a restarted listener take its port again while old
    // connections linger in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, address, static_cast<socklen_t>(endpoint.length)) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    return static_cast<Socket>(fd);
}

Socket acceptFrom(Socket listener, int timeoutMs, Endpoint* peer) {
    auto deadline = deadlineAfter(timeoutMs);
    // Accepts first and waits only when nothing is there, so a time-out of 0 still picks up a
    // connection already queued. If the client vanishes between poll and accept, the loop waits on
    // for the rest of the time.
    for (;;) {
        sockaddr_storage address;
        socklen_t length = sizeof address;
        int fd = ::accept(fdOf(listener), reinterpret_cast<sockaddr*>(&address), &length);
        if (fd >= 0) {
            // Set again on the new socket, because Linux does not pass the listener's O_NONBLOCK
            // on to it.
            prepare(fd);
            disableDelay(fd);
            if (peer != nullptr) {
                std::memcpy(peer->address, &address, length);
                peer->length = static_cast<int>(length);
            }
            return static_cast<Socket>(fd);
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (!wouldBlock(errno)) return kNoSocket;
        if (waitFor(fdOf(listener), POLLIN, deadline) <= 0) return kNoSocket;
    }
}

bool localEndpoint(Socket socket, Endpoint* out) {
    // Goes in as the room available and comes back as the address's real size.
    socklen_t length = sizeof out->address;
    if (::getsockname(fdOf(socket), reinterpret_cast<sockaddr*>(out->address), &length) != 0) {
        return false;
    }
    out->length = static_cast<int>(length);
    return true;
}

bool remoteEndpoint(Socket socket, Endpoint* out) {
    socklen_t length = sizeof out->address;
    if (::getpeername(fdOf(socket), reinterpret_cast<sockaddr*>(out->address), &length) != 0) {
        return false;
    }
    out->length = static_cast<int>(length);
    return true;
}

// Returns the bytes read, which may be fewer than size, or 0 when nothing came in time. The peer's
// orderly end is kClosedByPeer with *error 0, so it can't be mistaken for a time-out.
int receive(Socket socket, char* buffer, int size, int timeoutMs, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = EINVAL;
    if (buffer == nullptr || size <= 0) return kSocketError;
    auto deadline = deadlineAfter(timeoutMs);
    for (;;) {
        ssize_t n = ::recv(fdOf(socket), buffer, static_cast<size_t>(size), 0);
        if (n > 0) return static_cast<int>(n);
        *error = 0;
        if (n == 0) return kClosedByPeer;
        if (errno == EINTR) continue;
        *error = errno;
        if (!wouldBlock(errno)) return failureOf(errno);
        // With no time left, poll is skipped; a time-out of 0 is thus a single non-blocking read.
        if (remainingMs(deadline) == 0) return 0;
        int events = waitFor(fdOf(socket), POLLIN, deadline);
        if (events < 0) {
            *error = errno;
            return kSocketError;
        }
        if (events == 0) return 0;
    }
}

// All or nothing only in its answer: after false, part of the bytes may already be on their way
// and the count is not reported, so sending the block again on this connection could repeat them.
bool sendAll(Socket socket, const char* bytes, int count, int timeoutMs, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = EINVAL;
    if (count < 0 || (bytes == nullptr && count > 0)) return false;
    auto deadline = deadlineAfter(timeoutMs);
    int sent = 0;
    while (sent < count) {
        ssize_t n = ::send(fdOf(socket), bytes + sent, static_cast<size_t>(count - sent),
                           MSG_NOSIGNAL);
        if (n > 0) {
            // The system may take only part: of 10000 bytes it accepts 6000, and the next turn
            // offers the remaining 4000.
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !wouldBlock(errno)) {
            *error = errno;
            return false;
        }
        // Reached when the send buffer is full; the deadline is looked at only here.
        int events = waitFor(fdOf(socket), POLLOUT, deadline);
        if (events <= 0) {
            *error = events == 0 ? ETIMEDOUT : errno;
            return false;
        }
    }
    *error = 0;
    return true;
}

int probe(Socket socket, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = 0;
    for (;;) {
        char byte;
        // Peeking leaves the byte for the next receive. Data still unread hides a close behind it,
        // so the end shows only once that data has been read.
        ssize_t n = ::recv(fdOf(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) return 0;
        if (n == 0) return kClosedByPeer;
        if (errno == EINTR) continue;
        if (wouldBlock(errno)) return 0;
        *error = errno;
        return failureOf(errno);
    }
}

ErrorKind kindOf(int error) {
    switch (error) {
        case ECONNREFUSED:
            return ErrorKind::Refused;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN:
        case EADDRNOTAVAIL:
            return ErrorKind::Unreachable;
        case ETIMEDOUT:
            return ErrorKind::TimedOut;
        case ECONNRESET:
        case EPIPE:
        case ECONNABORTED:
            return ErrorKind::Reset;
        default:
            return ErrorKind::Other;
    }
}

int timedOutError() { return ETIMEDOUT; }

std::string errorText(int error) {
    // strerror_r comes in two forms (a GNU one returning the text, the
    // standard one filling the buffer); both are taken apart here.
    char buffer[256] = {};
    return textOf(::strerror_r(error, buffer, sizeof buffer), buffer);
}

std::string lookupErrorText(int error) {
    // The real reason is then in errno, so call this before anything else can change it.
    if (error == EAI_SYSTEM) return errorText(errno);
    return ::gai_strerror(error);
}

void closeSocket(Socket socket, CloseMode mode) {
    if (socket == kNoSocket) return;
    int fd = fdOf(socket);
    if (mode == CloseMode::Abortive) {
        // Lingering for zero seconds makes close discard unsent data and reset the connection.
        linger off{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    } else {
        // Bytes left unread would make the system answer with a reset
        // instead of the end of the stream; drop what has already arrived.
        ::shutdown(fd, SHUT_WR);
        char scrap[4096];
        // Ends as soon as nothing is waiting, since the socket is non-blocking. The limit of 64
        // rounds, at most 262144 bytes, keeps a peer that goes on sending from holding up the
        // close.
        for (int round = 0; round < 64 && ::recv(fd, scrap, sizeof scrap, 0) > 0; ++round) {
        }
    }
    ::close(fd);
}

}  // namespace kc::net

#endif
