#include "log/log_line.h"

#include <cstdio>

namespace kc::log {

namespace {
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

std::size_t lengthWithinBuffer(int formatted, char* buffer, std::size_t size) {
    if (formatted < 0) {
        buffer[0] = '\0';
        return 0;
    }
    if (static_cast<std::size_t>(formatted) < size) return static_cast<std::size_t>(formatted);
    std::size_t length = size - 1;
    buffer[length - 2] = '\r';
    buffer[length - 1] = '\n';
    return length;
}
}  // namespace

std::size_t formatLogLine(char* buffer, std::size_t size, const char* name, const char* address,
                          const platform::LocalTime& time, int level, const char* message,
                          const char* detail) {
    int n;
    if (detail != nullptr) {
        n = std::snprintf(buffer, size, "%s\t%s\t%02d.%02d.%04d\t%02d:%02d:%02d\t%d\t%s\t%s\r\n",
                          orEmpty(name), orEmpty(address), time.day, time.month, time.year,
                          time.hour, time.minute, time.second, level, orEmpty(message), detail);
    } else {
        n = std::snprintf(buffer, size, "%s\t%s\t%02d.%02d.%04d\t%02d:%02d:%02d\t%d\t%s\r\n",
                          orEmpty(name), orEmpty(address), time.day, time.month, time.year,
                          time.hour, time.minute, time.second, level, orEmpty(message));
    }
    return lengthWithinBuffer(n, buffer, size);
}

std::size_t formatIndexRecord(char* buffer, std::size_t size, long offset) {
    int n = std::snprintf(buffer, size, "%010ld\r\n", offset);
    return lengthWithinBuffer(n, buffer, size);
}

}  // namespace kc::log
