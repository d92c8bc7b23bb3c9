// A thin layer over the platform's stream sockets (Winsock 2 or POSIX), shared
// by the TCP communication module and the keycard system simulator. Every
// socket it hands out is non-blocking; every wait is bounded by the caller's
// time limit in milliseconds, measured on the platform's clock. The logic is
// sockets.cpp; the system calls under it are the table of socket_calls.h.
#pragma once

#include <cstdint>
#include <string>

namespace kc::net {

using Socket = std::uintptr_t;
constexpr Socket kNoSocket = ~static_cast<Socket>(0);

// A resolved address with its port (room for a sockaddr_storage).
struct Endpoint {
    alignas(8) unsigned char address[128] = {};
    int length = 0;
};

// Winsock needs starting before use and stopping after; both are counted by
// Winsock itself, so every user calls them in pairs. No-ops on POSIX.
bool startNetworking();
void stopNetworking();

// Up to maxCount addresses of host (a name or a numeric address) with port,
// IPv4 first. Returns how many were stored; 0 when the host is unknown, with
// *error (when given) set to the lookup's error code (see lookupErrorText).
// A numeric address never causes a name lookup.
int resolve(const char* host, int port, Endpoint* out, int maxCount, int* error = nullptr);

bool isLoopback(const Endpoint& endpoint);
// The endpoint's address family (AF_INET, AF_INET6), for opening a socket.
int familyOf(const Endpoint& endpoint);
int portOf(const Endpoint& endpoint);
// "127.0.0.1:5000" or "[::1]:5000".
std::string describe(const Endpoint& endpoint);

// A connection in two steps, so that a caller never waits longer than it
// chooses: startConnect begins it without waiting and gives the socket
// (connecting, or connected already), or kNoSocket with *error set to the
// system's error number. finishConnect then waits at most waitMs (0: a look)
// and answers one of the three results below; on kConnectFailed *error holds
// the reason and the caller closes the socket. A connected socket is
// non-blocking with Nagle's delay switched off (records are small and each
// one is sent whole).
// windowMs is how long the caller gives the attempt: a short one (under
// 3 s) has a refusal by the peer end it at once, where the system can be
// told so (Windows tries a refused connection again for about a second);
// *refusalShows (when given) is false when it could not, so that a
// refusal may end such an attempt as a time-out.
constexpr int kConnectFailed = -1;
constexpr int kConnectPending = 0;
constexpr int kConnectDone = 1;
Socket startConnect(const Endpoint& endpoint, int windowMs, int* error, bool* refusalShows);
int finishConnect(Socket socket, int waitMs, int* error);

// Both steps, waiting at most timeoutMs in all.
Socket connectTo(const Endpoint& endpoint, int timeoutMs);

// A listening socket on endpoint (port 0: any free port). The address may be
// bound again at once after a previous listener on it has closed, but not
// by a second listener while this one listens: kNoSocket then.
Socket listenOn(const Endpoint& endpoint, int backlog);
// What the connections a listener accepts start with: a receive buffer of
// bufferBytes and segments of at most segmentBytes announced to the peer,
// 0 for the system's own. A small window in small segments keeps a
// sender's buffers small, so that a peer that stops reading holds the
// sender's sends soon.
struct ReceiveLimits {
    int bufferBytes = 0;
    int segmentBytes = 0;
};
// listenOn with the limits set before the listen (a connection takes them
// when it is made); kNoSocket also when the system refuses them.
Socket listenOn(const Endpoint& endpoint, int backlog, const ReceiveLimits& limits);
// The next connection within timeoutMs, or kNoSocket. peer may be null.
Socket acceptFrom(Socket listener, int timeoutMs, Endpoint* peer);
bool localEndpoint(Socket socket, Endpoint* out);
bool remoteEndpoint(Socket socket, Endpoint* out);

// Results of receive and probe below 0.
constexpr int kClosedByPeer = -1;  // orderly end of stream
constexpr int kResetByPeer = -2;   // connection reset
constexpr int kSocketError = -3;   // any other failure

// Where a failure below gives an error pointer, it receives the system's
// error number (0 for an orderly end of stream).

// Receives up to size bytes, waiting at most timeoutMs (0: no wait) for the
// first one. Returns the count, 0 when nothing arrived, or a result below 0.
int receive(Socket socket, char* buffer, int size, int timeoutMs, int* error = nullptr);

// Sends every byte, resuming partial sends, within timeoutMs in all. False
// when the connection failed, or when the peer has not taken every byte by
// then (*error is then timedOutError()).
bool sendAll(Socket socket, const char* bytes, int count, int timeoutMs, int* error = nullptr);
// As sendAll, giving how many of the bytes the system took (count when all
// were), so that a caller may resume where a send that ran out of time
// stopped. *error is 0 when all were taken, timedOutError() when the time
// ran out first, else the reason the connection failed.
int sendWithin(Socket socket, const char* bytes, int count, int timeoutMs, int* error = nullptr);

// A look without waiting and without consuming: 0 while the connection is
// usable (data waiting or not), otherwise a result below 0.
int probe(Socket socket, int* error = nullptr);

// What a system error number means for a connection.
enum class ErrorKind { Refused, Unreachable, TimedOut, Reset, Other };
ErrorKind kindOf(int error);
// The system's error number for "timed out".
int timedOutError();
// The system's own text for an error number, on one line of code page
// 1250: in English where the system has it, else in the user's language
// with each character code page 1250 lacks written as \uXXXX; "unknown
// error" when the system has none.
std::string errorText(int error);
// The text for an error code of resolve.
std::string lookupErrorText(int error);

enum class CloseMode { Orderly, Abortive };
// Orderly: the peer reads the end of the stream. Abortive: SO_LINGER {1, 0},
// the peer sees a reset and nothing lingers here.
void closeSocket(Socket socket, CloseMode mode);

}  // namespace kc::net
