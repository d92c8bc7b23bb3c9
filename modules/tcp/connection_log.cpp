#include "connection_log.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "local_stamp.h"
#include "log/log_names.h"
#include "log/messages.h"
#include "platform/platform.h"
#include "tcp_messages.h"

namespace kc::tcp {

namespace {

// The tag after the protocol log's base name in the files' names.
constexpr char kLogTag[] = "kc_comm_tcp";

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

// The one place that says where the files go: beside this host's protocol
// log, wherever that is kept and whatever it is called.
log::EventLog besideProtocolLog(const log::EventLog& protocolLog) {
    return protocolLog.companion(kLogTag);
}

// "kc_comm_tcp Host pid 4242": the module, the host program and its process,
// so the lines of two programs, or two runs of one, never mix.
std::string channelName(const std::string& executablePath) {
    std::string host = executablePath.empty() ? std::string("?") : log::names::executableStem(executablePath);
    return std::string(messages::kChannelName) + " " + host + " pid " + std::to_string(platform::processId());
}

// A name too long for the files beside the protocol log was cut so that
// they can be made (EventLog::companion): the protocol log, the one a reader
// looks at first, says where the day's file went.
void reportPlacement(const log::EventLog& protocolLog, const log::EventLog& channel,
                     const std::string& name) {
    bool shortened = false;
    log::names::companionBaseName(protocolLog.logBaseName(), kLogTag, &shortened);
    if (!shortened) return;
    char path[1024];
    if (!log::names::composeDayPath(path, sizeof path, channel.directory(), channel.logBaseName(),
                                    platform::localTime())) {
        return;
    }
    const char* format = text::kTcpLogPlacedFormat;
    std::vector<char> message(std::strlen(format) + std::strlen(path) + 1);
    std::snprintf(message.data(), message.size(), format, path);
    log::EventLog notice(protocolLog);
    notice.setIdentity(name.c_str(), "");
    notice.writeEntry(log::LogWarning, message.data());
}

}  // namespace

ConnectionLog::ConnectionLog(const std::string& executablePath)
    : protocolLog_(executablePath), channel_(besideProtocolLog(protocolLog_)) {
    const std::string name = channelName(executablePath);
    channel_.setIdentity(name.c_str(), "");
    reportPlacement(protocolLog_, channel_, name);
    writer_.start([](void* self) { static_cast<ConnectionLog*>(self)->run(); }, this);
}

ConnectionLog::~ConnectionLog() {
    stateChanged();
    {
        std::lock_guard<platform::Lock> guard(queueMutex_);
        stopping_ = true;
        drainEnd_ = platform::clockMs() + kDrainWaitMs;
    }
    queued_.notifyOne();
    writer_.join();
}

void ConnectionLog::setAddress(const std::string& address) {
    if (address == address_) return;
    stateChanged();
    address_ = address;
}

std::string ConnectionLog::describeError(int error, const std::string& errorText) {
    return "error " + std::to_string(error) + ": " + errorText;
}

log::LineStamp ConnectionLog::stampNow() const {
    log::LineStamp stamp = localStampNow();
    stamp.after = protocolLog_.entriesOn(stamp.time);
    return stamp;
}

void ConnectionLog::attemptFailed(const char* message, const char* reason, int error,
                                  const std::string& errorText, const std::string& detail) {
    std::int64_t now = platform::clockMs();
    if (tally_.active && tally_.message == message && tally_.error == error) {
        if (tally_.repeats == 0) tally_.since = clockText(localStampNow());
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
    connectedAt_ = platform::clockMs();
    if (flaps_.active) {
        // Most likely another that the peer ends at once: held back until
        // it either breaks (and is counted) or holds.
        if (tally_.active && tally_.repeats > 0) writeSummary();
        tally_ = Tally();
        flaps_.held = true;
        flaps_.heldStamp = stampNow();
        flaps_.heldDetail = detail;
        return;
    }
    stateChanged();
    enqueue(log::LogInfo, messages::kConnected, detail);
}

void ConnectionLog::stillConnected() {
    if (flaps_.held && platform::clockMs() - connectedAt_ >= kShortConnectionMs) stateChanged();
}

void ConnectionLog::broken(const char* message, const std::string& detail) {
    std::int64_t now = platform::clockMs();
    const bool shortLived = now - connectedAt_ < kShortConnectionMs;
    if (flaps_.active && flaps_.held && shortLived && flaps_.message == message) {
        flaps_.held = false;
        if (flaps_.repeats == 0) {
            flaps_.since = clockText(flaps_.heldStamp);
            flaps_.firstConnectedStamp = flaps_.heldStamp;
            flaps_.firstConnectedDetail = flaps_.heldDetail;
            flaps_.firstBreakDetail = detail;
        }
        ++flaps_.repeats;
        flaps_.lastStamp = stampNow();
        if (now - flaps_.lastLine >= kSummaryIntervalMs) {
            writeFlapSummary();
            flaps_.lastLine = now;
        }
        return;
    }
    stateChanged();
    enqueue(log::LogWarning, message, detail);
    if (shortLived) {
        flaps_.active = true;
        flaps_.message = message;
        flaps_.lastLine = now;
    }
}

void ConnectionLog::closedByHost(const std::string& detail) {
    stateChanged();
    enqueue(log::LogInfo, messages::kClosedByHost, detail);
}

void ConnectionLog::stateChanged() {
    if (tally_.active && tally_.repeats > 0) writeSummary();
    tally_ = Tally();
    if (flaps_.active && flaps_.repeats > 0) writeFlapSummary();
    if (flaps_.held) writeHeldConnection();
    flaps_ = Flaps();
}

void ConnectionLog::writeSummary() {
    std::string detail = std::string(tally_.reason) + " " + std::to_string(tally_.repeats) +
                         (tally_.repeats == 1 ? " time" : " times") + " since " + tally_.since;
    if (tally_.error != 0) detail += "; " + describeError(tally_.error, tally_.errorText);
    enqueue(log::LogError, messages::kRepeatedFailures, detail);
    tally_.repeats = 0;
}

void ConnectionLog::writeFlapSummary() {
    // One repeat is no series: its connection and its break as they were.
    if (flaps_.repeats == 1) {
        enqueueAt(flaps_.firstConnectedStamp, log::LogInfo, messages::kConnected, flaps_.firstConnectedDetail);
        enqueueAt(flaps_.lastStamp, log::LogWarning, flaps_.message, flaps_.firstBreakDetail);
        flaps_.repeats = 0;
        return;
    }
    std::string detail = std::string(flaps_.message) + ", within " +
                         std::to_string(kShortConnectionMs / 1000) +
                         " s of connecting, " + std::to_string(flaps_.repeats) + " times since " + flaps_.since;
    // Stamped as the last break it counts, so the line stands where that
    // break happened among the protocol's lines.
    enqueueAt(flaps_.lastStamp, log::LogWarning, messages::kRepeatedBreaks, detail);
    flaps_.repeats = 0;
}

void ConnectionLog::writeHeldConnection() {
    enqueueAt(flaps_.heldStamp, log::LogInfo, messages::kConnected, flaps_.heldDetail);
    flaps_.held = false;
}

void ConnectionLog::enqueue(int level, const char* message, const std::string& detail) {
    enqueueAt(stampNow(), level, message, detail);
}

void ConnectionLog::enqueueAt(const log::LineStamp& stamp, int level, const char* message,
                              const std::string& detail) {
    {
        std::lock_guard<platform::Lock> guard(queueMutex_);
        if (queue_.size() >= kMaxQueued) {
            ++dropped_;
            return;
        }
        if (dropped_ > 0) {
            queue_.push_back(Entry{stamp, log::LogWarning, messages::kEntriesDropped,
                                   std::to_string(dropped_), address_});
            dropped_ = 0;
        }
        queue_.push_back(Entry{stamp, level, message, detail, address_});
    }
    queued_.notifyOne();
}

void ConnectionLog::run() {
    log::EventLog channel = channel_;
    std::unique_lock<platform::Lock> guard(queueMutex_);
    for (;;) {
        queued_.wait(queueMutex_, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything written
        // Lines the disk did not take in time at the end are given up.
        if (stopping_ && platform::clockMs() >= drainEnd_) return;
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        channel.setIdentity(channel_.name(), entry.address.c_str());
        channel.writeEntryAt(entry.stamp, entry.level, entry.message,
                             entry.detail.empty() ? nullptr : entry.detail.c_str());
        guard.lock();
    }
}

}  // namespace kc::tcp
