// The TCP module's own log: one line per change of the connection's state,
// in files beside the protocol's own log that follow its folder and base
// name ("Host.log.YYYYMMDD" gives "Host.kc_comm_tcp.log.YYYYMMDD" and
// "Host.kc_comm_tcp.ndx.YYYYMMDD"), written through the protocol module's
// EventLog (same columns, same sharing between processes). Each line names
// the host program and its process, and its time column carries the
// milliseconds and the number of protocol log entries written before the
// event, so a reader can put both logs in the order things happened. A
// thread of its own writes the lines, so no call of the module waits for the
// disk. Repeated identical failures, and connections the peer ends at once
// again and again, are counted and summed up in one line at most once a
// minute and when the state changes.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "log/event_log.h"
#include "platform/platform.h"

namespace kc::tcp {

class ConnectionLog {
public:
    // A connection the peer ends within this time of its making counts as
    // one that did not hold: a series of them is summed up.
    static constexpr std::int64_t kShortConnectionMs = 2000;

    // executablePath: the host executable, whose protocol log the files go
    // beside. The count of repeats goes by the platform's clock.
    explicit ConnectionLog(const std::string& executablePath);
    ~ConnectionLog();  // writes every line still queued
    ConnectionLog(const ConnectionLog&) = delete;
    ConnectionLog& operator=(const ConnectionLog&) = delete;

    // The address column of the lines that follow: "server:port".
    void setAddress(const std::string& address);

    // A connection attempt failed. message names the reason; reason is the
    // same in a word or two for the summary of repeats ("refused"); error
    // is the system's number (0: none) with its text; detail says the rest.
    void attemptFailed(const char* message, const char* reason, int error,
                       const std::string& errorText, const std::string& detail);
    void connected(const std::string& detail);
    // Called while the connection is up: a connection that has held since
    // a series of short ones gets its line now.
    void stillConnected();
    void broken(const char* message, const std::string& detail);
    void closedByHost(const std::string& detail);

    // "error 111: Connection refused".
    static std::string describeError(int error, const std::string& errorText);

    // The channel the lines go to (the files' names are its).
    const log::EventLog& channel() const { return channel_; }

private:
    struct Entry {
        log::LineStamp stamp;
        int level;
        const char* message;
        std::string detail;
        std::string address;
    };
    // The failure last written and how often it came again since.
    struct Tally {
        bool active = false;
        const char* message = nullptr;
        const char* reason = nullptr;
        int error = 0;
        std::string errorText;
        long long repeats = 0;
        std::string since;  // local time of the first repeat counted
        std::int64_t lastLine = 0;  // platform clock, ms
    };
    // Connections that broke at once: the break last written in full, the
    // connection made since that is not written yet, and the count. The
    // first repeat counted is kept whole: a count of one is written as the
    // connection and the break it was, not as a summary.
    struct Flaps {
        bool active = false;
        const char* message = nullptr;
        long long repeats = 0;
        std::string since;
        std::int64_t lastLine = 0;  // platform clock, ms
        log::LineStamp lastStamp{};
        bool held = false;  // a connection is up whose line is held back
        log::LineStamp heldStamp{};
        std::string heldDetail;
        log::LineStamp firstConnectedStamp{};  // the first repeat's connection ...
        std::string firstConnectedDetail;
        std::string firstBreakDetail;  // ... and its break, stamped lastStamp
    };

    log::LineStamp stampNow() const;
    void stateChanged();  // writes the summaries of repeats, if any
    void writeSummary();
    void writeFlapSummary();
    void writeHeldConnection();
    void enqueue(int level, const char* message, const std::string& detail);
    void enqueueAt(const log::LineStamp& stamp, int level, const char* message,
                   const std::string& detail);
    void run();

    std::string address_;
    Tally tally_;
    Flaps flaps_;
    std::int64_t connectedAt_ = 0;  // platform clock, ms

    log::EventLog protocolLog_;
    log::EventLog channel_;

    // The platform's lock, condition and thread: the host thread that
    // deletes the connection waits for the writer (platform.h).
    platform::Lock queueMutex_;
    platform::Condition queued_;
    std::deque<Entry> queue_;
    long long dropped_ = 0;
    bool stopping_ = false;
    std::int64_t drainEnd_ = 0;  // platform clock, ms
    platform::JoinableThread writer_;
};

}  // namespace kc::tcp
