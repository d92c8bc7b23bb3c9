#include "tcp_connection.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kc::tcp {

namespace {

// Restoring a broken connection: one attempt per check at most this often,
// each given at most this long, so that checks while the keycard system is
// away mostly return at once.
constexpr auto kReconnectInterval = std::chrono::milliseconds(500);
constexpr int kReconnectWaitMs = 1000;

constexpr int kMaxOpenWaitSeconds = 3600;
constexpr int kMaxReceiveWaitMs = 3600 * 1000;

bool sameIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return false;
        if (x == 0) return true;
    }
}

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

Connection::Connection() { networking_ = net::startNetworking(); }

Connection::~Connection() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        closeSocket();
        magic_ = 0;
    }
    if (networking_) net::stopNetworking();
}

int32_t Connection::setParameter(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) return -1;
    std::lock_guard<std::mutex> guard(mutex_);
    long number = 0;
    if (sameIgnoringCase(name, "TCP/IP SERVER")) {
        copyTrimmed(value, server_, sizeof server_);
        return 0;
    }
    if (sameIgnoringCase(name, "TCP/IP PORT")) {
        bool valid = parseNumber(value, &number) && number >= 1 && number <= 65535;
        port_ = valid ? static_cast<int>(number) : 0;
        return valid ? 0 : -1;
    }
    if (sameIgnoringCase(name, "ABORTIVE CLOSE")) {
        abortiveClose_ = parseNumber(value, &number) && number == 1;
        return 0;
    }
    if (sameIgnoringCase(name, "TIMEOUT")) {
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
    std::lock_guard<std::mutex> guard(mutex_);
    closeSocket();
    state_ = State::Closed;
    breakUnreported_ = false;
    if (server_[0] == '\0' || port_ == 0) return -1;
    // Resolved here only: a name lookup can take long, and restoring a
    // broken connection must not.
    endpointCount_ = net::resolve(server_, port_, endpoints_, kMaxEndpoints);
    if (endpointCount_ == 0) return -2;
    if (!connect(openWaitMs_)) return -3;
    state_ = State::Connected;
    return 0;
}

int32_t Connection::close() {
    std::lock_guard<std::mutex> guard(mutex_);
    closeSocket();
    state_ = State::Closed;
    breakUnreported_ = false;
    return 0;
}

int32_t Connection::send(const char* bytes, int32_t count) {
    if (count < 0 || (bytes == nullptr && count > 0)) return -1;
    std::lock_guard<std::mutex> guard(mutex_);
    if (state_ != State::Connected) return -1;
    // A peer that takes nothing for as long as a connect may wait counts
    // as gone.
    if (!net::sendAll(socket_, bytes, count, openWaitMs_)) {
        markBroken();
        return -1;
    }
    return count;
}

int32_t Connection::receive(char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return -1;
    std::lock_guard<std::mutex> guard(mutex_);
    if (state_ != State::Connected) return -1;
    int n = net::receive(socket_, buffer, size, receiveWaitMs_);
    if (n < 0) {
        markBroken();
        return -1;
    }
    return n;
}

int32_t Connection::check(int32_t mode) { return mode == -1 ? passiveCheck() : activeCheck(); }

int32_t Connection::activeCheck() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (state_ == State::Connected && net::probe(socket_) < 0) markBroken();
    switch (state_.load()) {
        case State::Connected:
            return 0;
        case State::Closed:
            return 1;
        case State::Broken:
            break;
    }
    if (breakUnreported_) {
        breakUnreported_ = false;
        return 1;
    }
    Clock::time_point now = Clock::now();
    if (now < nextAttempt_) return 1;
    nextAttempt_ = now + kReconnectInterval;
    if (!connect(std::min(kReconnectWaitMs, openWaitMs_))) return 1;
    state_ = State::Connected;
    return 0;
}

int32_t Connection::passiveCheck() {
    std::unique_lock<std::mutex> guard(mutex_, std::try_to_lock);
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

void Connection::markBroken() {
    closeSocket();
    state_ = State::Broken;
    breakUnreported_ = true;
    nextAttempt_ = Clock::now();
}

bool Connection::connect(int timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int i = 0; i < endpointCount_; ++i) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        socket_ = net::connectTo(endpoints_[i], static_cast<int>(left.count()));
        if (socket_ != net::kNoSocket) return true;
    }
    return false;
}

net::CloseMode Connection::closeMode() const {
    return abortiveClose_ ? net::CloseMode::Abortive : net::CloseMode::Orderly;
}

}  // namespace kc::tcp
