// The socket layer on POSIX sockets: the system calls only; the logic lives
// in sockets.cpp.
#if !defined(_WIN32)

#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <locale.h>
#include <string.h>

#include "net/socket.h"
#include "net/socket_system.h"

#if !defined(MSG_NOSIGNAL)
#define MSG_NOSIGNAL 0  // platforms without it use SO_NOSIGPIPE below
#endif

namespace kc::net {

namespace {

int fdOf(Socket socket) { return static_cast<int>(socket); }

void setOption(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

void prepare(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#if defined(SO_NOSIGPIPE)
    setOption(fd, SOL_SOCKET, SO_NOSIGPIPE, 1);
#endif
}

Socket posixOpen(int family) {
    int fd = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) return kNoSocket;
    prepare(fd);
    return static_cast<Socket>(fd);
}

int posixConnect(Socket socket, const Endpoint& endpoint) {
    return ::connect(fdOf(socket), reinterpret_cast<const sockaddr*>(endpoint.address),
                     static_cast<socklen_t>(endpoint.length));
}

int posixListen(Socket socket, const Endpoint& endpoint, int backlog) {
    setOption(fdOf(socket), SOL_SOCKET, SO_REUSEADDR, 1);
    if (::bind(fdOf(socket), reinterpret_cast<const sockaddr*>(endpoint.address),
               static_cast<socklen_t>(endpoint.length)) != 0) {
        return -1;
    }
    return ::listen(fdOf(socket), backlog);
}

bool storeAddress(const sockaddr_storage& address, socklen_t length, Endpoint* out) {
    if (out == nullptr) return true;
    if (length > sizeof out->address) return false;
    std::memcpy(out->address, &address, length);
    out->length = static_cast<int>(length);
    return true;
}

Socket posixAccept(Socket listener, Endpoint* peer) {
    sockaddr_storage address;
    socklen_t length = sizeof address;
    int fd = ::accept(fdOf(listener), reinterpret_cast<sockaddr*>(&address), &length);
    if (fd < 0) return kNoSocket;
    prepare(fd);
    storeAddress(address, length, peer);
    return static_cast<Socket>(fd);
}

int posixWait(Socket socket, int events, int timeoutMs) {
    pollfd entry{fdOf(socket), static_cast<short>(((events & kReadable) ? POLLIN : 0) |
                                                  ((events & kWritable) ? POLLOUT : 0)),
                 0};
    int rc = ::poll(&entry, 1, timeoutMs);
    if (rc <= 0) return rc;
    return ((entry.revents & POLLIN) ? kReadable : 0) | ((entry.revents & POLLOUT) ? kWritable : 0) |
           ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) ? kFailed : 0);
}

int posixReceive(Socket socket, char* buffer, int size) {
    return static_cast<int>(::recv(fdOf(socket), buffer, static_cast<size_t>(size), 0));
}

int posixSend(Socket socket, const char* bytes, int count) {
    return static_cast<int>(::send(fdOf(socket), bytes, static_cast<size_t>(count), MSG_NOSIGNAL));
}

int posixPeek(Socket socket) {
    char byte;
    return static_cast<int>(::recv(fdOf(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT));
}

int posixShutdownSend(Socket socket) { return ::shutdown(fdOf(socket), SHUT_WR); }
void posixClose(Socket socket) { ::close(fdOf(socket)); }

int posixPendingError(Socket socket) {
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(fdOf(socket), SOL_SOCKET, SO_ERROR, &failure, &length) != 0) return errno;
    return failure;
}

void posixDisableDelay(Socket socket) { setOption(fdOf(socket), IPPROTO_TCP, TCP_NODELAY, 1); }

void posixSetAbortiveClose(Socket socket) {
    linger off{1, 0};
    ::setsockopt(fdOf(socket), SOL_SOCKET, SO_LINGER, &off, sizeof off);
}

bool posixLocalName(Socket socket, Endpoint* out) {
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (::getsockname(fdOf(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    return storeAddress(address, length, out);
}

bool posixPeerName(Socket socket, Endpoint* out) {
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (::getpeername(fdOf(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    return storeAddress(address, length, out);
}

int posixLastError() { return errno; }

// The two forms of strerror_r.
[[maybe_unused]] std::string textOf(int result, const char* buffer) {
    return result == 0 ? buffer : "";
}
[[maybe_unused]] std::string textOf(const char* result, const char*) {
    return result != nullptr ? result : "";
}

// A refusal ends a connect at once here.
bool posixRefuseAtOnce(Socket) { return true; }

// English is the C library's own texts (the "C" locale), whatever locale
// the host has set; otherwise the texts of the locale in force.
std::string posixErrorText(int error, bool english) {
    if (english) {
        static const locale_t plain = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        if (plain == static_cast<locale_t>(0)) return std::string();
        const char* text = ::strerror_l(error, plain);
        return text != nullptr ? text : "";
    }
    // strerror_r comes in two forms (a GNU one returning the text, the
    // standard one filling the buffer); both are taken apart here.
    char buffer[256] = {};
    return textOf(::strerror_r(error, buffer, sizeof buffer), buffer);
}

// Set on a listener, both pass to the connections it accepts; the system
// doubles the buffer size asked for (its own bookkeeping) and rounds both up
// to its least.
bool posixLimitReceiving(Socket socket, int bufferBytes, int segmentBytes) {
    bool taken = true;
    if (bufferBytes > 0 &&
        ::setsockopt(fdOf(socket), SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes) != 0) {
        taken = false;
    }
    if (segmentBytes > 0 &&
        ::setsockopt(fdOf(socket), IPPROTO_TCP, TCP_MAXSEG, &segmentBytes, sizeof segmentBytes) != 0) {
        taken = false;
    }
    return taken;
}

}  // namespace

const SocketCalls& systemSocketCalls() {
    static const SocketCalls calls{posixOpen,         posixConnect,      posixListen,
                                   posixAccept,       posixWait,         posixReceive,
                                   posixSend,         posixPeek,         posixShutdownSend,
                                   posixClose,        posixPendingError, posixDisableDelay,
                                   posixSetAbortiveClose, posixLocalName, posixPeerName,
                                   posixLastError,    posixRefuseAtOnce, posixErrorText,
                                   posixLimitReceiving};
    return calls;
}

const SocketErrors& socketErrors() {
    static const SocketErrors errors{EWOULDBLOCK, EAGAIN,    EINPROGRESS,  EINTR,
                                     EINVAL,      ECONNREFUSED, ETIMEDOUT, ECONNRESET,
                                     ECONNABORTED, EPIPE,
                                     {ENETUNREACH, EHOSTUNREACH, ENETDOWN, EHOSTDOWN,
                                      EADDRNOTAVAIL}};
    return errors;
}

bool startNetworking() { return true; }
void stopNetworking() {}

std::string lookupErrorText(int error) {
    if (error == EAI_SYSTEM) return errorText(errno);
    return ::gai_strerror(error);
}

}  // namespace kc::net

#endif
