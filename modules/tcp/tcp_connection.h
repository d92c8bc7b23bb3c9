// One TCP connection to the keycard system: its settings, its socket and the
// state that lets it notice a broken connection and restore it by itself.
// The object behind every comm handle of kc_comm_tcp.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>

#include "connection_log.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "wire_trace.h"

namespace kc::tcp {

// Restoring a broken connection: an attempt starts at most this often.
constexpr std::int64_t kReconnectIntervalMs = 500;
// A peer that ends every connection at once (a proxy with a dead backend)
// would otherwise be reconnected twice a second for ever: after each
// connection that did not hold, the pause before the next attempt doubles,
// up to this; a connection that holds brings it back to the interval.
constexpr std::int64_t kLongestReconnectPauseMs = 8000;

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False when the handle's memory is not a live Connection (or the
    // platform's networking failed to start).
    bool usable() const { return magic_ == kMagic && networking_; }

    // Results of open() besides 0 (connected).
    static constexpr int32_t kMissingParameter = -1;  // no server or no valid port
    static constexpr int32_t kUnknownHost = -2;
    static constexpr int32_t kAttemptFailed = -3;     // refused, unreachable, timed out
    static constexpr int32_t kStillConnecting = -4;   // call again to carry the attempt on

    int32_t setParameter(const char* name, const char* value);
    int32_t open();
    int32_t close();
    int32_t send(const char* bytes, int32_t count);
    int32_t receive(char* buffer, int32_t size);
    // mode -1: a look without side effects that never waits on a call in
    // progress; any other mode: the protocol thread's check, which also
    // restores a broken connection.
    int32_t check(int32_t mode);

private:
    // Connecting: an open's attempt is under way (carried on by the next
    // open). Broken: the connection failed after it was open; checks
    // restore it.
    enum class State { Closed, Connecting, Connected, Broken };

    static constexpr std::uint32_t kMagic = 0x4B435443;  // "KCTC"
    static constexpr int kMaxEndpoints = 4;

    // One connection attempt: the resolved addresses tried in turn, all
    // within one time limit, carried on over as many calls as it takes.
    struct Attempt {
        bool active = false;
        std::int64_t deadline = 0;  // platform clock, ms
        int timeoutMs = 0;
        int endpoint = 0;
        net::Socket socket = net::kNoSocket;
        int lastError = 0;
        // False when a refusal may have ended this attempt as a time-out
        // (a system that tries a refused connection again and cannot be
        // told not to).
        bool refusalShows = true;
    };
    enum class Progress { Connected, Pending, Failed };

    // All of these are called with mutex_ held.
    void closeSocket();
    void markBroken(net::CloseMode mode);
    void beginAttempt(int timeoutMs);
    void abandonAttempt();
    // Carries the attempt on, waiting at most waitMs; on Failed *error holds
    // the system's reason.
    Progress advanceAttempt(int waitMs, int* error);
    int32_t activeCheck();
    void logAttemptFailure(int error);
    void logConnected();
    void logBreak(const char* message, int error);
    int32_t passiveCheck();
    net::CloseMode closeMode() const;

    std::uint32_t magic_ = kMagic;
    bool networking_ = false;
    platform::Lock mutex_;  // the platform's: host threads wait here (platform.h)
    std::atomic<State> state_{State::Closed};

    char server_[256] = {};
    int port_ = 0;
    bool abortiveClose_ = false;
    int openWaitMs_ = 10000;
    int receiveWaitMs_ = 0;

    net::Endpoint endpoints_[kMaxEndpoints];
    int endpointCount_ = 0;
    net::Socket socket_ = net::kNoSocket;
    Attempt attempt_;
    ConnectionLog log_;
    WireTrace trace_;
    // A break that commCheck has not reported yet; the first check after a
    // break always reports it, even when the connection could be restored
    // at once, so that the protocol thread initialises the link again.
    bool breakUnreported_ = false;
    // An open came since the last close (for the log's "closed by the host").
    bool openedSinceClose_ = false;
    // No attempt starts before this; the pause after a connection that did
    // not hold (see markBroken). Platform clock, ms.
    std::int64_t nextAttempt_ = 0;
    std::int64_t reconnectPauseMs_ = 0;
    // When the connection was last made; "long ago" before the first one.
    std::int64_t connectedAt_ = INT64_MIN / 2;
};

}  // namespace kc::tcp
