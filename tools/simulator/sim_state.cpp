/*
 * Holds the data shared by the listener thread, the connection threads and the simulator's owner.
 * Getters lock and return copies, so no caller keeps a reference into guarded data. Stopping runs
 * through one flag and one condition variable: requestStop() sets the flag and wakes every
 * pauseFor(), whose result tells the caller whether to go on.
 */
#include "sim_state.h"

#include <cstdio>

#include "platform/platform.h"
#include "session.h"

namespace kc::sim {

namespace {

constexpr std::size_t kWireLimit = 20000;

std::string clockText() {
    platform::LocalTime t = platform::localTime();
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", t.hour, t.minute, t.second,
                  t.millisecond);
    return text;
}

}  // namespace

// The trace settings are also copied into const members, so trace() reads them without the options
// lock.
Simulator::State::State(Options initial)
    : options_(initial), quiet_(initial.quiet), traceSink_(initial.traceSink) {}

// Defined here, where session.h is included: destroying the session list needs the complete
// Session type.
Simulator::State::~State() = default;

Options Simulator::State::options() const {
    std::lock_guard<std::mutex> guard(optionsMutex_);
    return options_;
}

void Simulator::State::setOptions(const Options& changed) {
    std::lock_guard<std::mutex> guard(optionsMutex_);
    Options kept = options_;
    options_ = changed;
    options_.host = kept.host;
    options_.port = kept.port;
    options_.anyAddress = kept.anyAddress;
    options_.quiet = kept.quiet;
    options_.traceSink = kept.traceSink;
    options_.requestSink = kept.requestSink;
}

Counters Simulator::State::counters() const {
    std::lock_guard<std::mutex> guard(countersMutex_);
    return counters_;
}

void Simulator::State::logWire(WireEntry entry) {
    std::lock_guard<std::mutex> guard(wireMutex_);
    wire_.push_back(std::move(entry));
    while (wire_.size() > kWireLimit) wire_.pop_front();
}

std::vector<WireEntry> Simulator::State::wire() const {
    std::lock_guard<std::mutex> guard(wireMutex_);
    return std::vector<WireEntry>(wire_.begin(), wire_.end());
}

void Simulator::State::setStartError(const std::string& text) {
    std::lock_guard<std::mutex> guard(startErrorMutex_);
    startError_ = text;
}

std::string Simulator::State::startError() const {
    std::lock_guard<std::mutex> guard(startErrorMutex_);
    return startError_;
}

void Simulator::State::trace(int connection, const char* what, const std::string& text) {
    if (quiet_) return;
    // The line is built before locking; the lock then keeps lines of different threads whole. The
    // sink runs under it, so it must not trace again.
    std::string line = clockText();
    if (connection > 0) {
        char tag[24];
        std::snprintf(tag, sizeof tag, " #%d", connection);
        line += tag;
    }
    line += ' ';
    line += what;
    line += ' ';
    line += text;
    std::lock_guard<std::mutex> guard(traceMutex_);
    if (traceSink_) {
        traceSink_(line);
    } else {
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    }
}

bool Simulator::State::pauseFor(int ms) {
    std::unique_lock<std::mutex> guard(stopMutex_);
    stopSignal_.wait_for(guard, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                         [this] { return stopping_.load(); });
    return !stopping_;
}

void Simulator::State::requestStop() {
    {
        // Set under the mutex, or the change could slip between a waiter's check and its sleep,
        // and the wake-up would be lost.
        std::lock_guard<std::mutex> guard(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
}

}  // namespace kc::sim
