#include "log/log_line.h"

#include "common/text_buffer.h"

namespace kc::log {

namespace {
std::size_t lengthWithinBuffer(std::size_t formatted, char* buffer, std::size_t size) {
    if (formatted < size) return formatted;
    std::size_t length = size - 1;
    buffer[length - 2] = '\r';
    buffer[length - 1] = '\n';
    return length;
}
}  // namespace

// As "%s\t%s\t%02d.%02d.%04d\t%02d:%02d:%02d\t%d\t%s[\t%s]\r\n" prints it,
// with the four texts shown visibly: any of them may come from outside, and
// none may end a column or the line. The module's own texts hold no byte
// that this changes.
std::size_t formatLogLine(char* buffer, std::size_t size, const char* name, const char* address,
                          const platform::LocalTime& time, int level, const char* message,
                          const char* detail) {
    text::TextBuffer line(buffer, size);
    line.appendVisible(name);
    line.append('\t');
    line.appendVisible(address);
    line.append('\t');
    line.appendDecimal(time.day, 2);
    line.append('.');
    line.appendDecimal(time.month, 2);
    line.append('.');
    line.appendDecimal(time.year, 4);
    line.append('\t');
    line.appendDecimal(time.hour, 2);
    line.append(':');
    line.appendDecimal(time.minute, 2);
    line.append(':');
    line.appendDecimal(time.second, 2);
    line.append('\t');
    line.appendDecimal(level);
    line.append('\t');
    line.appendVisible(message);
    if (detail != nullptr) {
        line.append('\t');
        line.appendVisible(detail);
    }
    line.append("\r\n");
    return lengthWithinBuffer(line.length(), buffer, size);
}

// As "%010ld\r\n" prints it.
std::size_t formatIndexRecord(char* buffer, std::size_t size, long offset) {
    text::TextBuffer record(buffer, size);
    record.appendDecimal(offset, 10);
    record.append("\r\n");
    return lengthWithinBuffer(record.length(), buffer, size);
}

}  // namespace kc::log
