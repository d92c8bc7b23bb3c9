// The socket layer's logic, the same on every system: connecting in two
// steps, listening and accepting, receiving, sending all, the probe, the
// close and what an error number means. Every system call goes through the
// table of socket_calls.h, every deadline through the platform's clock.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/cp1250.h"
#include "net/socket.h"
#include "net/socket_calls.h"
#include "platform/platform.h"

namespace kc::net {

namespace {

std::int64_t deadlineAfter(int timeoutMs) {
    return platform::clockMs() + (timeoutMs < 0 ? 0 : timeoutMs);
}

// Milliseconds left until deadline, at least 0.
int remainingMs(std::int64_t deadline) {
    std::int64_t left = deadline - platform::clockMs();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

bool isOneOf(int error, std::initializer_list<int> numbers) {
    for (int number : numbers) {
        if (error == number) return true;
    }
    return false;
}

bool wouldBlock(int error) {
    const SocketErrors& e = socketErrors();
    return isOneOf(error, {e.wouldBlock, e.wouldBlockToo});
}

bool interrupted(int error) { return error == socketErrors().interrupted; }

int failureOf(int error) {
    return kindOf(error) == ErrorKind::Reset ? kResetByPeer : kSocketError;
}

// Waits until the socket shows one of events or the deadline passes; a
// signal that interrupts the wait does not shorten it. Returns the events
// seen, 0 on time-out, -1 on failure.
int waitFor(const SocketCalls& calls, Socket socket, int events, std::int64_t deadline) {
    for (;;) {
        int seen = calls.wait(socket, events, remainingMs(deadline));
        if (seen >= 0) return seen;
        if (!interrupted(calls.lastError())) return -1;
    }
}

// A connection to a port on the own host that nobody listens on can end up
// connected to itself (simultaneous open); that is no connection.
bool connectedToItself(const SocketCalls& calls, Socket socket) {
    Endpoint local, remote;
    if (!calls.localName(socket, &local) || !calls.peerName(socket, &remote)) return false;
    return local.length == remote.length &&
           std::memcmp(local.address, remote.address, static_cast<std::size_t>(local.length)) == 0;
}

// Why a connect that the system reports as ended did not connect; 0 when
// it did. Writable without an error pending is not yet proof: a socket the
// peer refused can show so on some systems, and only the peer's address
// tells a connection from none.
int connectFailure(const SocketCalls& calls, Socket socket) {
    int failure = calls.pendingError(socket);
    if (failure != 0) return failure;
    Endpoint remote;
    if (!calls.peerName(socket, &remote)) return socketErrors().refused;
    if (connectedToItself(calls, socket)) return socketErrors().refused;
    return 0;
}

// Errors of accept that belong to the one connection that went away while
// it waited in the queue, not to the listener: the next one is taken.
bool acceptCanGoOn(int error) {
    const SocketErrors& e = socketErrors();
    return isOneOf(error, {e.interrupted, e.aborted, e.reset});
}

// An attempt given less than this is never helped by a SYN sent again
// (Windows sends the first again after 3 s), so a refusal may as well end
// it at once. A longer one keeps the system's retransmissions: a refusal
// then takes about a second on Windows, well within it.
constexpr int kFirstSynRetransmissionMs = 3000;

// One character of a system text as the log takes it (code page 1250, one
// line): a line break or a tab becomes a blank (one for a CR LF), other
// control characters go, and a character the code page lacks is written as
// \uXXXX.
void appendForLog(std::string& out, std::uint32_t c) {
    if (c == '\r' || c == '\n' || c == '\t') {
        if (out.empty() || out.back() != ' ') out += ' ';
        return;
    }
    if (c < 0x20 || c == 0x7F) return;
    unsigned char byte = cp1250::fromUnicode(c);
    if (byte != '?' || c == '?') {
        out += static_cast<char>(byte);
        return;
    }
    char escape[16];
    std::snprintf(escape, sizeof escape, c <= 0xFFFF ? "\\u%04X" : "\\U%08X",
                  static_cast<unsigned>(c));
    out += escape;
}

// The character of UTF-8 text at *at, which moves past it; U+FFFD (one
// byte taken) for a byte that does not start a whole character.
std::uint32_t nextCharacter(const std::string& utf8, std::size_t* at) {
    const unsigned char lead = static_cast<unsigned char>(utf8[*at]);
    int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2
                                                        : (lead & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || *at + static_cast<std::size_t>(extra) >= utf8.size()) {
        ++*at;
        return cp1250::kUndefined;
    }
    std::uint32_t c = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (int k = 1; k <= extra; ++k) {
        const unsigned char next = static_cast<unsigned char>(utf8[*at + static_cast<std::size_t>(k)]);
        if ((next & 0xC0) != 0x80) {
            ++*at;
            return cp1250::kUndefined;
        }
        c = (c << 6) | (next & 0x3Fu);
    }
    *at += static_cast<std::size_t>(extra) + 1;
    return c;
}

// The system's UTF-8 text on one line of code page 1250, without the line
// end, the blanks and the full stop the system texts end with.
std::string logTextOf(const std::string& utf8) {
    std::string out;
    for (std::size_t at = 0; at < utf8.size();) appendForLog(out, nextCharacter(utf8, &at));
    std::size_t end = out.size();
    while (end > 0 && (out[end - 1] == ' ' || out[end - 1] == '.')) --end;
    std::size_t start = 0;
    while (start < end && out[start] == ' ') ++start;
    return out.substr(start, end - start);
}

}  // namespace

Socket startConnect(const Endpoint& endpoint, int windowMs, int* error, bool* refusalShows) {
    SocketCalls calls = socketCalls();
    *error = socketErrors().invalid;
    if (refusalShows != nullptr) *refusalShows = true;
    if (endpoint.length <= 0) return kNoSocket;
    Socket socket = calls.open(familyOf(endpoint));
    if (socket == kNoSocket) {
        *error = calls.lastError();
        return kNoSocket;
    }
    if (windowMs < kFirstSynRetransmissionMs) {
        bool atOnce = calls.refuseAtOnce(socket);
        if (refusalShows != nullptr) *refusalShows = atOnce;
    }
    if (calls.connect(socket, endpoint) == 0) {
        *error = 0;
        return socket;
    }
    int failure = calls.lastError();
    const SocketErrors& e = socketErrors();
    if (wouldBlock(failure) || isOneOf(failure, {e.inProgress, e.interrupted})) {
        *error = 0;
        return socket;
    }
    *error = failure;
    calls.close(socket);
    return kNoSocket;
}

int finishConnect(Socket socket, int waitMs, int* error) {
    SocketCalls calls = socketCalls();
    int events = waitFor(calls, socket, kWritable, deadlineAfter(waitMs));
    if (events == 0) return kConnectPending;
    if (events < 0) {
        *error = calls.lastError();
        return kConnectFailed;
    }
    int failure = connectFailure(calls, socket);
    if (failure != 0) {
        *error = failure;
        return kConnectFailed;
    }
    calls.disableDelay(socket);
    *error = 0;
    return kConnectDone;
}

Socket connectTo(const Endpoint& endpoint, int timeoutMs) {
    std::int64_t deadline = deadlineAfter(timeoutMs);
    int error = 0;
    Socket socket = startConnect(endpoint, timeoutMs, &error, nullptr);
    if (socket == kNoSocket) return kNoSocket;
    if (finishConnect(socket, remainingMs(deadline), &error) != kConnectDone) {
        socketCalls().close(socket);
        return kNoSocket;
    }
    return socket;
}

Socket listenOn(const Endpoint& endpoint, int backlog) {
    return listenOn(endpoint, backlog, ReceiveLimits{});
}

Socket listenOn(const Endpoint& endpoint, int backlog, const ReceiveLimits& limits) {
    if (endpoint.length <= 0) return kNoSocket;
    SocketCalls calls = socketCalls();
    Socket socket = calls.open(familyOf(endpoint));
    if (socket == kNoSocket) return kNoSocket;
    const bool limited = limits.bufferBytes > 0 || limits.segmentBytes > 0;
    if ((limited && !calls.limitReceiving(socket, limits.bufferBytes, limits.segmentBytes)) ||
        calls.listen(socket, endpoint, backlog) != 0) {
        calls.close(socket);
        return kNoSocket;
    }
    return socket;
}

Socket acceptFrom(Socket listener, int timeoutMs, Endpoint* peer) {
    SocketCalls calls = socketCalls();
    std::int64_t deadline = deadlineAfter(timeoutMs);
    for (;;) {
        Socket socket = calls.accept(listener, peer);
        if (socket != kNoSocket) {
            calls.disableDelay(socket);
            return socket;
        }
        int error = calls.lastError();
        if (acceptCanGoOn(error)) continue;
        if (!wouldBlock(error)) return kNoSocket;
        if (waitFor(calls, listener, kReadable, deadline) <= 0) return kNoSocket;
    }
}

bool localEndpoint(Socket socket, Endpoint* out) { return socketCalls().localName(socket, out); }
bool remoteEndpoint(Socket socket, Endpoint* out) { return socketCalls().peerName(socket, out); }

int receive(Socket socket, char* buffer, int size, int timeoutMs, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = socketErrors().invalid;
    if (buffer == nullptr || size <= 0) return kSocketError;
    SocketCalls calls = socketCalls();
    std::int64_t deadline = deadlineAfter(timeoutMs);
    for (;;) {
        int n = calls.receive(socket, buffer, size);
        if (n > 0) return n;
        *error = 0;
        if (n == 0) return kClosedByPeer;
        *error = calls.lastError();
        if (interrupted(*error)) continue;
        if (!wouldBlock(*error)) return failureOf(*error);
        if (remainingMs(deadline) == 0) return 0;
        int events = waitFor(calls, socket, kReadable, deadline);
        if (events < 0) {
            *error = calls.lastError();
            return kSocketError;
        }
        if (events == 0) return 0;
    }
}

bool sendAll(Socket socket, const char* bytes, int count, int timeoutMs, int* error) {
    return sendWithin(socket, bytes, count, timeoutMs, error) == count;
}

int sendWithin(Socket socket, const char* bytes, int count, int timeoutMs, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = socketErrors().invalid;
    if (count < 0 || (bytes == nullptr && count > 0)) return 0;
    SocketCalls calls = socketCalls();
    std::int64_t deadline = deadlineAfter(timeoutMs);
    int sent = 0;
    while (sent < count) {
        int n = calls.send(socket, bytes + sent, count - sent);
        if (n > 0) {
            sent += n;
            continue;
        }
        int failure = n < 0 ? calls.lastError() : socketErrors().wouldBlock;
        if (interrupted(failure)) continue;
        if (!wouldBlock(failure)) {
            *error = failure;
            return sent;
        }
        int events = waitFor(calls, socket, kWritable, deadline);
        if (events <= 0) {
            *error = events == 0 ? timedOutError() : calls.lastError();
            return sent;
        }
    }
    *error = 0;
    return sent;
}

int probe(Socket socket, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = 0;
    SocketCalls calls = socketCalls();
    for (;;) {
        int n = calls.peek(socket);
        if (n > 0) return 0;
        if (n == 0) return kClosedByPeer;
        int failure = calls.lastError();
        if (interrupted(failure)) continue;
        if (wouldBlock(failure)) return 0;
        *error = failure;
        return failureOf(failure);
    }
}

ErrorKind kindOf(int error) {
    const SocketErrors& e = socketErrors();
    if (error == e.refused) return ErrorKind::Refused;
    if (error == e.timedOut) return ErrorKind::TimedOut;
    if (isOneOf(error, {e.reset, e.aborted, e.brokenPipe})) return ErrorKind::Reset;
    for (int number : e.unreachable) {
        if (error == number) return ErrorKind::Unreachable;
    }
    return ErrorKind::Other;
}

int timedOutError() { return socketErrors().timedOut; }

// English where the system has it; else the user's language, with what
// code page 1250 cannot write escaped, so that the log stays readable in
// the one code page it is read in.
std::string errorText(int error) {
    SocketCalls calls = socketCalls();
    std::string text = logTextOf(calls.errorText(error, true));
    if (text.empty()) text = logTextOf(calls.errorText(error, false));
    return text.empty() ? std::string("unknown error") : text;
}

void closeSocket(Socket socket, CloseMode mode) {
    if (socket == kNoSocket) return;
    SocketCalls calls = socketCalls();
    if (mode == CloseMode::Abortive) {
        calls.setAbortiveClose(socket);
    } else {
        // Bytes left unread would make the system answer with a reset
        // instead of the end of the stream; drop what has already arrived.
        calls.shutdownSend(socket);
        char scrap[4096];
        for (int round = 0; round < 64 && calls.receive(socket, scrap, sizeof scrap) > 0; ++round) {
        }
    }
    calls.close(socket);
}

}  // namespace kc::net
