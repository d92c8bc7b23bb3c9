// The socket layer on Winsock 2: the system calls only; the logic lives in
// sockets.cpp.
#if defined(_WIN32)

#include <cstring>

#include "net/socket.h"
#include "net/socket_system.h"

// After winsock2.h (socket_system.h), which it needs.
#include <mstcpip.h>

namespace kc::net {

namespace {

// Undoes the cast with which winOpen and winAccept hand a SOCKET out as the layer's own Socket.
SOCKET handleOf(Socket socket) { return static_cast<SOCKET>(socket); }

void setOption(SOCKET socket, int level, int name, BOOL value) {
    ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// Makes the socket non-blocking. winOpen and winAccept both call it, so connect, accept, recv and
// send return at once and the waiting up to a deadline happens in winWait alone.
void prepare(SOCKET socket) {
    u_long on = 1;
    ::ioctlsocket(socket, FIONBIO, &on);
}

Socket winOpen(int family) {
    SOCKET socket = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    // INVALID_SOCKET is translated here because the shared code compares with kNoSocket only.
    if (socket == INVALID_SOCKET) return kNoSocket;
    prepare(socket);
    return static_cast<Socket>(socket);
}

// On a non-blocking socket -1 is the usual result: WSAGetLastError then gives WSAEWOULDBLOCK,
// which startConnect takes as a connect under way, not as a failure.
int winConnect(Socket socket, const Endpoint& endpoint) {
    return ::connect(handleOf(socket), reinterpret_cast<const sockaddr*>(endpoint.address),
                     endpoint.length) == 0
               ? 0
               : -1;
}

int winListen(Socket socket, const Endpoint& endpoint, int backlog) {
    // The port is this listener's alone. On Windows SO_REUSEADDR would let a
    // second listener take the same port (and the connections meant for
    // this one); Windows binds a listener on a port whose old connections
    // still wait out their close without any option.
    setOption(handleOf(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, TRUE);
    if (::bind(handleOf(socket), reinterpret_cast<const sockaddr*>(endpoint.address),
               endpoint.length) != 0) {
        return -1;
    }
    return ::listen(handleOf(socket), backlog) == 0 ? 0 : -1;
}

// Copies only the length bytes the system filled in, so whatever follows them in out->address
// keeps its old content. A null out counts as success, for callers that don't want the address; a
// length that doesn't fit leaves out untouched.
bool storeAddress(const sockaddr_storage& address, int length, Endpoint* out) {
    if (out == nullptr) return true;
    if (length < 0 || length > static_cast<int>(sizeof out->address)) return false;
    std::memcpy(out->address, &address, static_cast<std::size_t>(length));
    out->length = length;
    return true;
}

Socket winAccept(Socket listener, Endpoint* peer) {
    sockaddr_storage address;
    // Goes in as the room available and comes back as the size of the address written.
    int length = sizeof address;
    SOCKET socket = ::accept(handleOf(listener), reinterpret_cast<sockaddr*>(&address), &length);
    if (socket == INVALID_SOCKET) return kNoSocket;
    prepare(socket);
    storeAddress(address, length, peer);
    return static_cast<Socket>(socket);
}

// A failed connect shows in the exception set only.
int winWait(Socket socket, int events, int timeoutMs) {
    SOCKET handle = handleOf(socket);
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (events & kReadable) FD_SET(handle, &readable);
    if (events & kWritable) FD_SET(handle, &writable);
    // Watched whatever events asks for, so a connect that fails ends the wait at once instead of
    // running into the time-out.
    FD_SET(handle, &failed);
    timeval wait;
    // Splits the time into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    wait.tv_sec = timeoutMs / 1000;
    wait.tv_usec = (timeoutMs % 1000) * 1000;
    // Winsock ignores the first argument, the highest descriptor plus one elsewhere. On return the
    // sets hold only the sockets that are ready, which the FD_ISSET tests below rely on.
    int rc = ::select(0, &readable, &writable, &failed, &wait);
    if (rc == SOCKET_ERROR) return -1;
    if (rc == 0) return 0;
    return (FD_ISSET(handle, &readable) ? kReadable : 0) |
           (FD_ISSET(handle, &writable) ? kWritable : 0) | (FD_ISSET(handle, &failed) ? kFailed : 0);
}

int winReceive(Socket socket, char* buffer, int size) {
    int n = ::recv(handleOf(socket), buffer, size, 0);
    // 0 passes through unchanged: the peer has ended its stream, which receive reports as
    // kClosedByPeer.
    return n == SOCKET_ERROR ? -1 : n;
}

int winSend(Socket socket, const char* bytes, int count) {
    int n = ::send(handleOf(socket), bytes, count, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

// The socket is non-blocking, so the look never waits.
int winPeek(Socket socket) {
    char byte;
    // MSG_PEEK leaves the byte in the queue, so a later winReceive still gets it.
    int n = ::recv(handleOf(socket), &byte, 1, MSG_PEEK);
    return n == SOCKET_ERROR ? -1 : n;
}

int winShutdownSend(Socket socket) {
    // Ends the sending direction only; closeSocket still reads leftover bytes after it.
    return ::shutdown(handleOf(socket), SD_SEND) == 0 ? 0 : -1;
}

void winClose(Socket socket) { ::closesocket(handleOf(socket)); }

// Reading SO_ERROR also clears it, so a second call would no longer show the same failure. If the
// query itself fails, its own error number is returned, and connectFailure again sees a non-zero
// value.
int winPendingError(Socket socket) {
    int failure = 0;
    int length = sizeof failure;
    if (::getsockopt(handleOf(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure),
                     &length) != 0) {
        return WSAGetLastError();
    }
    return failure;
}

void winDisableDelay(Socket socket) { setOption(handleOf(socket), IPPROTO_TCP, TCP_NODELAY, TRUE); }

// Lingering switched on with a time of zero makes closesocket drop unsent data and reset the
// connection. It has to be set before winClose.
void winSetAbortiveClose(Socket socket) {
    linger off;
    off.l_onoff = 1;
    off.l_linger = 0;
    ::setsockopt(handleOf(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off),
                 sizeof off);
}

bool winLocalName(Socket socket, Endpoint* out) {
    sockaddr_storage address;
    int length = sizeof address;
    if (::getsockname(handleOf(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    return storeAddress(address, length, out);
}

// Fails on a socket without a connection, which connectFailure uses to tell a refused connect from
// a completed one.
bool winPeerName(Socket socket, Endpoint* out) {
    sockaddr_storage address;
    int length = sizeof address;
    if (::getpeername(handleOf(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    return storeAddress(address, length, out);
}

// Winsock keeps this number per thread and a later call may replace it, so it must be read right
// after the failure, before a winClose for instance.
int winLastError() { return WSAGetLastError(); }

// No SYN retransmissions for this socket's connect: Windows takes a
// refusal for a lost SYN and tries again as often as it would retransmit
// one, so without this a refusal takes about a second to be reported. From
// Windows 8 and Server 2012 on; older systems refuse the request.
bool winRefuseAtOnce(Socket socket) {
    TCP_INITIAL_RTO_PARAMETERS parameters{};
    parameters.Rtt = TCP_INITIAL_RTO_UNSPECIFIED_RTT;
    parameters.MaxSynRetransmissions = TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS;
    DWORD returned = 0;
    return ::WSAIoctl(handleOf(socket), SIO_TCP_INITIAL_RTO, &parameters, sizeof parameters,
                      nullptr, 0, &returned, nullptr, nullptr) == 0;
}

// The system's message table, in UTF-16, turned into UTF-8. Language 0 is
// the thread's, the user's, then the system's language, whatever code page
// that needs; US English only when asked for (not every Windows has it).
std::string winErrorText(int error, bool english) {
    const DWORD language = english ? MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) : 0;
    wchar_t* text = nullptr;
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                        FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                    nullptr, static_cast<DWORD>(error), language,
                                    reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string utf8;
    if (length > 0 && text != nullptr) {
        int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
        if (size > 0) {
            utf8.resize(static_cast<std::size_t>(size));
            ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &utf8[0], size,
                                  nullptr, nullptr);
        }
    }
    if (text != nullptr) ::LocalFree(text);
    return utf8;
}

// Set on a listener, both pass to the connections it accepts. Winsock's
// header here lacks the segment option's number (4 in the system's own
// headers); not every Windows takes it, and Wine refuses it.
bool winLimitReceiving(Socket socket, int bufferBytes, int segmentBytes) {
    constexpr int kMaxSegmentOption = 4;
    bool taken = true;
    if (bufferBytes > 0 &&
        ::setsockopt(handleOf(socket), SOL_SOCKET, SO_RCVBUF,
                     reinterpret_cast<const char*>(&bufferBytes), sizeof bufferBytes) != 0) {
        taken = false;
    }
    if (segmentBytes > 0 &&
        ::setsockopt(handleOf(socket), IPPROTO_TCP, kMaxSegmentOption,
                     reinterpret_cast<const char*>(&segmentBytes), sizeof segmentBytes) != 0) {
        taken = false;
    }
    return taken;
}

}  // namespace

const SocketCalls& systemSocketCalls() {
    static const SocketCalls calls{winOpen,         winConnect,      winListen,
                                   winAccept,       winWait,         winReceive,
                                   winSend,         winPeek,         winShutdownSend,
                                   winClose,        winPendingError, winDisableDelay,
                                   winSetAbortiveClose, winLocalName, winPeerName,
                                   winLastError,    winRefuseAtOnce, winErrorText,
                                   winLimitReceiving};
    return calls;
}

// Winsock has no broken pipe: a send on a reset connection gives a reset.
const SocketErrors& socketErrors() {
    static const SocketErrors errors{WSAEWOULDBLOCK, WSAEINPROGRESS, WSAEINPROGRESS, WSAEINTR,
                                     WSAEINVAL,      WSAECONNREFUSED, WSAETIMEDOUT,  WSAECONNRESET,
                                     WSAECONNABORTED, kNoError,
                                     {WSAENETUNREACH, WSAEHOSTUNREACH, WSAENETDOWN, WSAEHOSTDOWN,
                                      WSAEADDRNOTAVAIL}};
    return errors;
}

// Must succeed before any other Winsock call. Winsock counts the successful starts, so each needs
// its own stopNetworking.
bool startNetworking() {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void stopNetworking() { ::WSACleanup(); }

// Winsock's name lookup reports its failures in the same numbering as the other socket calls, so
// one text source serves both.
std::string lookupErrorText(int error) { return errorText(error); }

}  // namespace kc::net

#endif
