#include "connection_log.h"

#include <cstdio>

#include "log/event_log.h"
#include "platform/platform.h"
#include "tcp_messages.h"

namespace kc::tcp {

namespace {

// The files' base name: the module file's stem.
constexpr char kBaseName[] = "kc_comm_tcp";

// A summary of repeats at most this often.
constexpr std::int64_t kSummaryIntervalMs = 60 * 1000;

// Lines waiting for the writer; beyond this (a disk that takes seconds a
// line) new lines are counted and the count is written once there is room.
constexpr std::size_t kMaxQueued = 1000;

// How long the end of a connection object waits for lines still queued.
// Normally they take a millisecond; with the log file held by another
// program each would take the EventLog's own wait, and the protocol's stop
// waits for this one.
constexpr std::int64_t kDrainWaitMs = 250;

std::string timeOfDay() {
    platform::LocalTime now = platform::localTime();
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour, now.minute, now.second);
    return text;
}

}  // namespace

ConnectionLog::ConnectionLog(const std::string& executablePath)
    : executablePath_(executablePath) {
    writer_ = std::thread([this] { run(); });
}

ConnectionLog::~ConnectionLog() {
    stateChanged();
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        stopping_ = true;
        drainEnd_ = platform::clockMs() + kDrainWaitMs;
    }
    queued_.notify_one();
    if (writer_.joinable()) writer_.join();
}

void ConnectionLog::setAddress(const std::string& address) {
    if (address == address_) return;
    stateChanged();
    address_ = address;
}

std::string ConnectionLog::describeError(int error, const std::string& errorText) {
    return "error " + std::to_string(error) + ": " + errorText;
}

void ConnectionLog::attemptFailed(const char* message, const char* reason, int error,
                                  const std::string& errorText, const std::string& detail) {
    std::int64_t now = platform::clockMs();
    if (tally_.active && tally_.message == message && tally_.error == error) {
        if (tally_.repeats == 0) tally_.since = timeOfDay();
        ++tally_.repeats;
        if (now - tally_.lastLine >= kSummaryIntervalMs) {
            writeSummary();
            tally_.lastLine = now;
        }
        return;
    }
    stateChanged();
    enqueue(log::LogError, message, detail);
    tally_.active = true;
    tally_.message = message;
    tally_.reason = reason;
    tally_.error = error;
    tally_.errorText = errorText;
    tally_.repeats = 0;
    tally_.lastLine = now;
}

void ConnectionLog::connected(const std::string& detail) {
    stateChanged();
    enqueue(log::LogInfo, messages::kConnected, detail);
}

void ConnectionLog::broken(const char* message, const std::string& detail) {
    stateChanged();
    enqueue(log::LogWarning, message, detail);
}

void ConnectionLog::closedByHost(const std::string& detail) {
    stateChanged();
    enqueue(log::LogInfo, messages::kClosedByHost, detail);
}

void ConnectionLog::stateChanged() {
    if (tally_.active && tally_.repeats > 0) writeSummary();
    tally_ = Tally();
}

void ConnectionLog::writeSummary() {
    std::string detail = std::string(tally_.reason) + " " + std::to_string(tally_.repeats) +
                         (tally_.repeats == 1 ? " time" : " times") + " since " + tally_.since;
    if (tally_.error != 0) detail += "; " + describeError(tally_.error, tally_.errorText);
    enqueue(log::LogError, messages::kRepeatedFailures, detail);
    tally_.repeats = 0;
}

void ConnectionLog::enqueue(int level, const char* message, const std::string& detail) {
    {
        std::lock_guard<std::mutex> guard(queueMutex_);
        if (queue_.size() >= kMaxQueued) {
            ++dropped_;
            return;
        }
        if (dropped_ > 0) {
            queue_.push_back(Entry{log::LogWarning, messages::kEntriesDropped,
                                   std::to_string(dropped_), address_});
            dropped_ = 0;
        }
        queue_.push_back(Entry{level, message, detail, address_});
    }
    queued_.notify_one();
}

void ConnectionLog::run() {
    log::EventLog channel(executablePath_, kBaseName);
    std::unique_lock<std::mutex> guard(queueMutex_);
    for (;;) {
        queued_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything written
        // Lines the disk did not take in time at the end are given up.
        if (stopping_ && platform::clockMs() >= drainEnd_) return;
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        channel.setIdentity(messages::kChannelName, entry.address.c_str());
        channel.writeEntry(entry.level, entry.message,
                           entry.detail.empty() ? nullptr : entry.detail.c_str());
        guard.lock();
    }
}

}  // namespace kc::tcp
