// Collects the event log entries written in this process while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/event_log.h"

namespace kc::test {

struct LogEntry {
    std::string name;
    std::string address;
    int level = 0;
    std::string message;
    bool hasDetail = false;
    std::string detail;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> entries() const;
    std::vector<std::string> messages() const;
    void clear();

private:
    static void observe(void* context, const log::EventLog& channel, int level,
                        const char* message, const char* detail);
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

}  // namespace kc::test
