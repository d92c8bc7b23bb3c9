#include "tcp_connection.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/text.h"
#include "net/process_networking.h"
#include "platform/platform.h"
#include "tcp_messages.h"

namespace kc::tcp {

namespace {

// Restoring a broken connection: an attempt is given at most this long;
// the checks carry it on without waiting.
constexpr int kReconnectWaitMs = 1000;

// The longest one open waits for its attempt before it returns (the caller
// comes back 100 ms later): long enough for a connection on the local
// network to complete in the first call, short enough that the caller's
// lock is never held long.
constexpr int kOpenCallWaitMs = 50;

// The longest a send may take: 100 ms, and 1 ms more for every 1000 bytes
// (a peer taking less than 1 MB a second counts as gone). A record (at most
// 8 KB, so at most 108 ms) fits the system's send buffer at once unless the
// peer has stopped taking data.
constexpr int kSendWaitMs = 100;
constexpr int kSendBytesPerExtraMs = 1000;

int sendWaitMs(int32_t count) { return kSendWaitMs + count / kSendBytesPerExtraMs; }

constexpr int kMaxOpenWaitSeconds = 3600;
constexpr int kMaxReceiveWaitMs = 3600 * 1000;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// value without leading and trailing blanks, cut to fit out (size bytes).
void copyTrimmed(const char* value, char* out, std::size_t size) {
    while (isBlank(*value)) ++value;
    std::size_t length = std::strlen(value);
    while (length > 0 && isBlank(value[length - 1])) --length;
    length = std::min(length, size - 1);
    std::memcpy(out, value, length);
    out[length] = '\0';
}

// A whole decimal number, blanks around it allowed; false for anything else.
bool parseNumber(const char* value, long* out) {
    char text[32];
    copyTrimmed(value, text, sizeof text);
    if (text[0] == '\0') return false;
    errno = 0;
    char* end = nullptr;
    long number = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    *out = number;
    return true;
}

}  // namespace

Connection::Connection()
    : log_(platform::executablePath()), trace_(platform::executablePath(), log_.channel()) {
    // Kept for the process, not stopped with the connection: the host's
    // threads that poll through this module must find networking whole in
    // the next run, after this module was unloaded and loaded again.
    networking_ = net::startNetworkingForProcess();
}

Connection::~Connection() {
    {
        std::lock_guard<platform::Lock> guard(mutex_);
        abandonAttempt();
        closeSocket();
        magic_ = 0;
    }
}

int32_t Connection::setParameter(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) return -1;
    std::lock_guard<platform::Lock> guard(mutex_);
    long number = 0;
    if (text::equalIgnoringCase(name, "TCP/IP SERVER")) {
        copyTrimmed(value, server_, sizeof server_);
        return 0;
    }
    if (text::equalIgnoringCase(name, "TCP/IP PORT")) {
        bool valid = parseNumber(value, &number) && number >= 1 && number <= 65535;
        port_ = valid ? static_cast<int>(number) : 0;
        return valid ? 0 : -1;
    }
    if (text::equalIgnoringCase(name, "ABORTIVE CLOSE")) {
        abortiveClose_ = parseNumber(value, &number) && number == 1;
        return 0;
    }
    if (text::equalIgnoringCase(name, "TIMEOUT")) {
        if (!parseNumber(value, &number)) return -1;
        if (number > 0) {
            openWaitMs_ = static_cast<int>(std::min<long>(number, kMaxOpenWaitSeconds)) * 1000;
        } else {
            receiveWaitMs_ = static_cast<int>(std::min<long>(-number, kMaxReceiveWaitMs));
        }
        return 0;
    }
    return 1;  // not a parameter of this module: ignored
}

int32_t Connection::open() {
    std::lock_guard<platform::Lock> guard(mutex_);
    openedSinceClose_ = true;
    if (state_ != State::Connecting) {
        if (state_ != State::Closed) log_.closedByHost("before a new connection");
        abandonAttempt();
        closeSocket();
        state_ = State::Closed;
        breakUnreported_ = false;
        log_.setAddress(std::string(server_) + ":" + (port_ != 0 ? std::to_string(port_) : ""));
        if (server_[0] == '\0' || port_ == 0) {
            log_.attemptFailed(messages::kParametersMissing, "not set", 0, std::string(),
                               server_[0] == '\0' ? "no TCP/IP SERVER" : "no valid TCP/IP PORT");
            return kMissingParameter;
        }
        // Resolved here only, once an attempt: a name lookup can take long,
        // and restoring a broken connection must not.
        int error = 0;
        endpointCount_ = net::resolve(server_, port_, endpoints_, kMaxEndpoints, &error);
        if (endpointCount_ == 0) {
            std::string errorText = net::lookupErrorText(error);
            log_.attemptFailed(messages::kUnknownHost, "unknown host", error, errorText,
                               std::string(server_) + ": " +
                                   ConnectionLog::describeError(error, errorText));
            return kUnknownHost;
        }
        beginAttempt(openWaitMs_);
        state_ = State::Connecting;
    }
    int error = 0;
    switch (advanceAttempt(kOpenCallWaitMs, &error)) {
        case Progress::Connected:
            state_ = State::Connected;
            logConnected();
            return 0;
        case Progress::Pending:
            return kStillConnecting;
        case Progress::Failed:
            break;
    }
    state_ = State::Closed;
    return kAttemptFailed;
}

int32_t Connection::close() {
    std::lock_guard<platform::Lock> guard(mutex_);
    // Logged once for every close that ends something: a connection, an
    // attempt, or opens that never connected.
    if (state_ != State::Closed || openedSinceClose_) {
        log_.closedByHost(state_ == State::Connected ? "was connected" : "was not connected");
    }
    openedSinceClose_ = false;
    abandonAttempt();
    closeSocket();
    state_ = State::Closed;
    breakUnreported_ = false;
    return 0;
}

int32_t Connection::send(const char* bytes, int32_t count) {
    if (count < 0 || (bytes == nullptr && count > 0)) return -1;
    std::lock_guard<platform::Lock> guard(mutex_);
    if (state_ != State::Connected) return -1;
    int error = 0;
    if (!net::sendAll(socket_, bytes, count, sendWaitMs(count), &error)) {
        // A record cut short would reach a peer that reads again as a torn
        // one: a stalled connection ends with a reset.
        if (error == net::timedOutError()) {
            markBroken(net::CloseMode::Abortive);
            log_.broken(messages::kSendStalled,
                        "a send of " + std::to_string(count) + " bytes not taken within " +
                            std::to_string(sendWaitMs(count)) + " ms; connection reset");
        } else {
            markBroken(closeMode());
            logBreak(net::kindOf(error) == net::ErrorKind::Reset ? messages::kResetByPeer
                                                                 : messages::kSendFailed,
                     error);
        }
        return -1;
    }
    // Traced once the system took the bytes, so the trace costs the send
    // nothing.
    trace_.delivery(WireTrace::Direction::Send, bytes, count);
    return count;
}

int32_t Connection::receive(char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return -1;
    std::lock_guard<platform::Lock> guard(mutex_);
    if (state_ != State::Connected) return -1;
    int error = 0;
    int n = net::receive(socket_, buffer, size, receiveWaitMs_, &error);
    if (n < 0) {
        markBroken(closeMode());
        logBreak(n == net::kClosedByPeer  ? messages::kClosedByPeer
                 : n == net::kResetByPeer ? messages::kResetByPeer
                                          : messages::kReceiveFailed,
                 error);
        return -1;
    }
    if (n > 0) trace_.delivery(WireTrace::Direction::Receive, buffer, n);
    return n;
}

int32_t Connection::check(int32_t mode) { return mode == -1 ? passiveCheck() : activeCheck(); }

int32_t Connection::activeCheck() {
    std::lock_guard<platform::Lock> guard(mutex_);
    int error = 0;
    int probed = state_ == State::Connected ? net::probe(socket_, &error) : 0;
    if (probed < 0) {
        markBroken(closeMode());
        logBreak(probed == net::kClosedByPeer  ? messages::kClosedByPeer
                 : probed == net::kResetByPeer ? messages::kResetByPeer
                                               : messages::kReceiveFailed,
                 error);
    }
    switch (state_.load()) {
        case State::Connected:
            log_.stillConnected();
            return 0;
        case State::Closed:
        case State::Connecting:
            return 1;
        case State::Broken:
            break;
    }
    if (breakUnreported_) {
        breakUnreported_ = false;
        return 1;
    }
    if (!attempt_.active) {
        std::int64_t now = platform::clockMs();
        if (now < nextAttempt_) return 1;
        beginAttempt(std::min(kReconnectWaitMs, openWaitMs_));
    }
    if (advanceAttempt(0, &error) != Progress::Connected) return 1;
    state_ = State::Connected;
    logConnected();
    return 0;
}

int32_t Connection::passiveCheck() {
    std::unique_lock<platform::Lock> guard(mutex_, std::try_to_lock);
    // Another call is under way (a receive waiting for data): answer from
    // the state as it stands rather than wait for it.
    if (!guard.owns_lock()) return state_ == State::Connected ? 0 : 1;
    if (state_ != State::Connected) return 1;
    return net::probe(socket_) < 0 ? 1 : 0;
}

void Connection::closeSocket() {
    net::closeSocket(socket_, closeMode());
    socket_ = net::kNoSocket;
}

void Connection::markBroken(net::CloseMode mode) {
    net::closeSocket(socket_, mode);
    socket_ = net::kNoSocket;
    state_ = State::Broken;
    breakUnreported_ = true;
    // The next attempt keeps the interval after the last one began, a break
    // or not; after a connection that did not hold, the pause doubles.
    const std::int64_t now = platform::clockMs();
    if (now - connectedAt_ < ConnectionLog::kShortConnectionMs) {
        reconnectPauseMs_ = reconnectPauseMs_ == 0
                                ? kReconnectIntervalMs
                                : std::min(reconnectPauseMs_ * 2, kLongestReconnectPauseMs);
        nextAttempt_ = std::max(nextAttempt_, now + reconnectPauseMs_);
    } else {
        reconnectPauseMs_ = 0;
    }
}

void Connection::beginAttempt(int timeoutMs) {
    abandonAttempt();
    nextAttempt_ = std::max(nextAttempt_, platform::clockMs() + kReconnectIntervalMs);
    attempt_.active = true;
    attempt_.timeoutMs = timeoutMs;
    attempt_.deadline = platform::clockMs() + timeoutMs;
    attempt_.endpoint = 0;
    attempt_.lastError = 0;
    attempt_.refusalShows = true;
}

void Connection::abandonAttempt() {
    // A connection half made is no use to anyone: reset, nothing lingers.
    net::closeSocket(attempt_.socket, net::CloseMode::Abortive);
    attempt_.socket = net::kNoSocket;
    attempt_.active = false;
}

Connection::Progress Connection::advanceAttempt(int waitMs, int* error) {
    std::int64_t callEnd = platform::clockMs() + waitMs;
    for (;;) {
        if (attempt_.socket == net::kNoSocket) {
            if (attempt_.endpoint >= endpointCount_) {
                *error = attempt_.lastError;
                abandonAttempt();
                logAttemptFailure(*error);
                return Progress::Failed;
            }
            attempt_.socket = net::startConnect(endpoints_[attempt_.endpoint], attempt_.timeoutMs,
                                                &attempt_.lastError, &attempt_.refusalShows);
            if (attempt_.socket == net::kNoSocket) {
                ++attempt_.endpoint;
                continue;
            }
        }
        std::int64_t waitEnd = std::min(callEnd, attempt_.deadline);
        int waitLeft = static_cast<int>(std::max<std::int64_t>(0, waitEnd - platform::clockMs()));
        switch (net::finishConnect(attempt_.socket, waitLeft, &attempt_.lastError)) {
            case net::kConnectDone:
                socket_ = attempt_.socket;
                attempt_.socket = net::kNoSocket;
                attempt_.active = false;
                return Progress::Connected;
            case net::kConnectFailed:
                net::closeSocket(attempt_.socket, net::CloseMode::Abortive);
                attempt_.socket = net::kNoSocket;
                ++attempt_.endpoint;
                continue;
            default:
                break;
        }
        if (platform::clockMs() < attempt_.deadline) return Progress::Pending;
        *error = net::timedOutError();
        abandonAttempt();
        logAttemptFailure(*error);
        return Progress::Failed;
    }
}

void Connection::logAttemptFailure(int error) {
    std::string errorText = net::errorText(error);
    std::string described = ConnectionLog::describeError(error, errorText);
    switch (net::kindOf(error)) {
        case net::ErrorKind::Refused:
            log_.attemptFailed(messages::kRefused, "refused", error, errorText, described);
            break;
        case net::ErrorKind::TimedOut:
            log_.attemptFailed(messages::kTimedOut, "timed out", error, errorText,
                               "no answer within " + std::to_string(attempt_.timeoutMs) +
                                   " ms; " + described +
                                   (attempt_.refusalShows
                                        ? std::string()
                                        : std::string("; ") + messages::kRefusalMayTimeOut));
            break;
        case net::ErrorKind::Unreachable:
            log_.attemptFailed(messages::kUnreachable, "unreachable", error, errorText, described);
            break;
        default:
            log_.attemptFailed(messages::kAttemptFailed, "failed", error, errorText, described);
            break;
    }
}

void Connection::logConnected() {
    connectedAt_ = platform::clockMs();
    net::Endpoint local;
    std::string localText = net::localEndpoint(socket_, &local) ? net::describe(local) : "?";
    std::string remoteText = "?";
    net::Endpoint remote;
    if (net::remoteEndpoint(socket_, &remote)) remoteText = net::describe(remote);
    log_.connected("local " + localText + ", remote " + remoteText);
}

void Connection::logBreak(const char* message, int error) {
    log_.broken(message, error == 0 ? std::string("end of stream")
                                    : ConnectionLog::describeError(error, net::errorText(error)));
}

net::CloseMode Connection::closeMode() const {
    return abortiveClose_ ? net::CloseMode::Abortive : net::CloseMode::Orderly;
}

}  // namespace kc::tcp
