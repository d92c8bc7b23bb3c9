// The TCP module's own log: one line per change of the connection's state,
// in the files "kc_comm_tcp.log.YYYYMMDD" and "kc_comm_tcp.ndx.YYYYMMDD"
// beside the host executable, written through the protocol module's
// EventLog (same columns, same sharing between processes). A thread of its
// own writes the lines, so no call of the module waits for the disk.
// Repeated identical failures are counted and summed up in one line at most
// once a minute and when the state changes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace kc::tcp {

class ConnectionLog {
public:
    // executablePath: the host executable, beside which the files go. The
    // count of repeats goes by the platform's clock.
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
    void broken(const char* message, const std::string& detail);
    void closedByHost(const std::string& detail);

    // "error 111: Connection refused".
    static std::string describeError(int error, const std::string& errorText);

private:
    struct Entry {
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

    void stateChanged();  // writes the summary of repeats, if any
    void writeSummary();
    void enqueue(int level, const char* message, const std::string& detail);
    void run();

    std::string address_;
    Tally tally_;

    std::mutex queueMutex_;
    std::condition_variable queued_;
    std::deque<Entry> queue_;
    long long dropped_ = 0;
    bool stopping_ = false;
    std::int64_t drainEnd_ = 0;
    std::string executablePath_;
    std::thread writer_;
};

}  // namespace kc::tcp
