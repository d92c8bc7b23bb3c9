#include "log_capture.h"

namespace kc::test {

LogCapture::LogCapture() { log::EventLog::setObserver(&LogCapture::observe, this); }
LogCapture::~LogCapture() { log::EventLog::setObserver(nullptr, nullptr); }

void LogCapture::observe(void* context, const log::EventLog& channel, int level,
                         const char* message, const char* detail) {
    auto* self = static_cast<LogCapture*>(context);
    LogEntry entry{channel.name(), channel.address(), level, message ? message : "",
                   detail != nullptr, detail ? detail : ""};
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->entries_.push_back(std::move(entry));
}

std::vector<LogEntry> LogCapture::entries() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return entries_;
}

std::vector<std::string> LogCapture::messages() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.message);
    return out;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    entries_.clear();
}

}  // namespace kc::test
