// The system calls under the socket layer, as one table of the same shape as
// the platform's system-call table. socket_posix.cpp and socket_win32.cpp
// give the operating system's own; sockets.cpp holds all the logic and calls
// the system only through this table, so a test replaces slots to script
// what a network does (a refusal, a peer that never answers, one that stops
// reading) and runs the layer on simulated time.
#pragma once

#include <string>

#include "net/socket.h"

namespace kc::net {

// What wait looks for, and what it reports.
constexpr int kReadable = 1;
constexpr int kWritable = 2;
constexpr int kFailed = 4;  // an error or a hang-up shown by the system

// Every call that fails gives -1 (kNoSocket, false) and leaves the reason in
// lastError. None of them waits, but wait.
struct SocketCalls {
    // A stream socket for the address family: non-blocking, not inherited by
    // child processes, never raising a signal on a send to a closed peer.
    Socket (*open)(int family);
    int (*connect)(Socket socket, const Endpoint& endpoint);
    // Binds (the address reusable at once after a previous listener, never
    // by a second listener while this one listens) and listens.
    int (*listen)(Socket socket, const Endpoint& endpoint, int backlog);
    // The next connection waiting, prepared as open's; peer may be null.
    Socket (*accept)(Socket listener, Endpoint* peer);
    // Waits at most timeoutMs (>= 0) for one of events (kReadable or
    // kWritable); gives the events seen (kFailed among them), 0 on time-out.
    int (*wait)(Socket socket, int events, int timeoutMs);
    // A count > 0, 0 for the end of the stream, or -1.
    int (*receive)(Socket socket, char* buffer, int size);
    int (*send)(Socket socket, const char* bytes, int count);
    // A look at the next byte without taking it: 1 one is there, 0 the end
    // of the stream, -1 (lastError says whether only nothing has come).
    int (*peek)(Socket socket);
    int (*shutdownSend)(Socket socket);
    void (*close)(Socket socket);
    // Options: the error of a connect that ended (SO_ERROR; a failed
    // reading gives its own reason), Nagle's delay off, a close that resets.
    int (*pendingError)(Socket socket);
    void (*disableDelay)(Socket socket);
    void (*setAbortiveClose)(Socket socket);
    bool (*localName)(Socket socket, Endpoint* out);
    bool (*peerName)(Socket socket, Endpoint* out);
    // The calling thread's last socket error (errno, WSAGetLastError).
    int (*lastError)();
    // Before a connect: makes a refusal by the peer end the connect at once
    // (Windows answers one by sending the SYN again, as often as it would
    // retransmit an unanswered one); the SYN is then not retransmitted
    // either. False where the system offers no such setting. A system that
    // reports a refusal at once anyway does nothing and gives true.
    bool (*refuseAtOnce)(Socket socket);
    // The system's own text for an error number, in UTF-8: in English when
    // english is set (empty when the system has no English text for it),
    // else in the language of the user or the system. Empty when there is
    // no text at all.
    std::string (*errorText)(int error, bool english);
    // Before a listen: the receive buffer (bufferBytes) and the largest
    // segment announced to the peer (segmentBytes) of the connections the
    // listener will accept, each only when > 0; the system may round them.
    // False when the system refused either.
    bool (*limitReceiving)(Socket socket, int bufferBytes, int segmentBytes);
};

// The operating system's own calls.
const SocketCalls& defaultSocketCalls();
// A copy of the table in force.
SocketCalls socketCalls();
// Puts calls in force; a null slot means the operating system's own.
// Replace the table while no thread uses the layer.
void setSocketCalls(const SocketCalls& calls);
void restoreSocketCalls();

// The system's numbers for the errors the layer tells apart (errno values
// on POSIX, WSA codes on Windows); kNoError where a system has none.
constexpr int kNoError = -0x7FFFFFFF;
struct SocketErrors {
    int wouldBlock;
    int wouldBlockToo;  // the second number some systems give for it
    int inProgress;     // a connect under way
    int interrupted;
    int invalid;
    int refused;
    int timedOut;
    int reset;
    int aborted;
    int brokenPipe;
    int unreachable[5];  // network or host unreachable or down, address not available
};
const SocketErrors& socketErrors();

}  // namespace kc::net
