#include "log/log_line.h"

#include "common/text_buffer.h"

namespace kc::log {

namespace {
// A formatted length equal to size already counts as too long. With size 100 and 100 or more
// formatted bytes, the result is 99, with CR at index 97 and LF at 98, over whatever text stood
// there. A size below 3 would put the CR before the buffer.
std::size_t lengthWithinBuffer(std::size_t formatted, char* buffer, std::size_t size) {
    if (formatted < size) return formatted;
    std::size_t length = size - 1;
    buffer[length - 2] = '\r';
    buffer[length - 1] = '\n';
    return length;
}

bool digits(const std::string& s, std::size_t at, std::size_t count, int* value) {
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        // The size check makes a text that ends early fail instead of being read past its end;
        // value is written only when every digit was good.
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *value = v;
    return true;
}

// "DD.MM.YYYY"
bool parseDate(const std::string& s, platform::LocalTime& t) {
    return s.size() == 10 && s[2] == '.' && s[5] == '.' && digits(s, 0, 2, &t.day) &&
           digits(s, 3, 2, &t.month) && digits(s, 6, 4, &t.year) && t.day >= 1 && t.day <= 31 &&
           t.month >= 1 && t.month <= 12;
}
}  // namespace

// As "%s\t%s\t%02d.%02d.%04d\t%02d:%02d:%02d[.%03d][ @%lld]\t%d\t%s[\t%s]\r\n"
// prints it, with the four texts shown visibly: any of them may come from
// outside, and none may end a column or the line. The module's own texts
// hold no byte that this changes.
std::size_t formatLogLine(char* buffer, std::size_t size, const char* name, const char* address,
                          const LineStamp& stamp, int level, const char* message, const char* detail) {
    const platform::LocalTime& time = stamp.time;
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
    if (stamp.millisecond >= 0) {
        line.append('.');
        line.appendDecimal(stamp.millisecond % 1000, 3);
    }
    if (stamp.after >= 0) {
        line.append(" @");
        line.appendDecimal(stamp.after);
    }
    line.append('\t');
    line.appendDecimal(level);
    line.append('\t');
    line.appendVisible(message);
    // An empty detail still gets its tab, so reading the line back tells it from a null one.
    if (detail != nullptr) {
        line.append('\t');
        line.appendVisible(detail);
    }
    line.append("\r\n");
    return lengthWithinBuffer(line.length(), buffer, size);
}

std::size_t formatLogLine(char* buffer, std::size_t size, const char* name, const char* address,
                          const platform::LocalTime& time, int level, const char* message,
                          const char* detail) {
    // A fresh stamp has -1 in both optional parts, so the time column ends after the seconds.
    LineStamp stamp;
    stamp.time = time;
    return formatLogLine(buffer, size, name, address, stamp, level, message, detail);
}

bool parseTimeColumn(const std::string& s, LineStamp& stamp) {
    platform::LocalTime& t = stamp.time;
    if (s.size() < 8 || s[2] != ':' || s[5] != ':' || !digits(s, 0, 2, &t.hour) ||
        !digits(s, 3, 2, &t.minute) || !digits(s, 6, 2, &t.second) || t.hour > 23 || t.minute > 59 ||
        t.second > 60) {
        return false;
    }
    std::size_t at = 8;
    // Reset first, because the caller's stamp may still hold values from an earlier line.
    stamp.millisecond = -1;
    stamp.after = -1;
    if (at < s.size() && s[at] == '.') {
        if (!digits(s, at + 1, 3, &stamp.millisecond)) return false;
        at += 4;
    }
    if (at < s.size()) {
        // At least one digit must follow " @", and at most 15, which keeps n far below the limit
        // of long long.
        if (s.compare(at, 2, " @") != 0 || at + 2 >= s.size() || s.size() - at - 2 > 15) return false;
        long long n = 0;
        for (std::size_t i = at + 2; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            n = n * 10 + (s[i] - '0');
        }
        stamp.after = n;
    }
    return true;
}

bool parseLogLine(const std::string& line, ParsedLine& parsed) {
    std::string fields[7];
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        // Once six fields are stored, the rest of the line goes into the seventh uncut, tabs
        // included.
        if (tab == std::string::npos || count == 6) {
            fields[count++] = line.substr(start);
            break;
        }
        fields[count++] = line.substr(start, tab - start);
        start = tab + 1;
    }
    // The count is tested first. Date and time are parsed straight into parsed, so its stamp may
    // have changed even when the result is false.
    if (count < 6 || !parseDate(fields[2], parsed.stamp.time) || !parseTimeColumn(fields[3], parsed.stamp) ||
        fields[4].size() != 1 || fields[4][0] < '0' || fields[4][0] > '2') {
        return false;
    }
    parsed.name = std::move(fields[0]);
    parsed.address = std::move(fields[1]);
    parsed.level = fields[4][0] - '0';
    parsed.message = std::move(fields[5]);
    parsed.hasDetail = count == 7;
    parsed.detail = parsed.hasDetail ? std::move(fields[6]) : std::string();
    return true;
}

// As "%010ld\r\n" prints it.
std::size_t formatIndexRecord(char* buffer, std::size_t size, std::int64_t offset) {
    text::TextBuffer record(buffer, size);
    record.appendDecimal(offset, 10);
    record.append("\r\n");
    return lengthWithinBuffer(record.length(), buffer, size);
}

}  // namespace kc::log
