#include "wire_trace.h"

#include "common/cp1250.h"
#include "common/text.h"

#include "local_stamp.h"
#include "log/log_names.h"
#include "log/settings_file.h"
#include "platform/platform.h"
#include "tcp_messages.h"

namespace kc::tcp {

namespace {

constexpr char kSection[] = "KC_COMM_TCP";
constexpr char kEnabledKey[] = "WIRE TRACE";
constexpr char kLimitKey[] = "WIRE TRACE LIMIT";
constexpr char kBaseName[] = "kc_comm_tcp.trace";

// The end of a file the stop note was written to, as far back as it is
// looked for: the note is the last line a tracer writes on that day.
constexpr long kNoteSearchBytes = 256;

bool valueOf(const log::SettingsFile& settings, const char* key, char* value, int size) {
    int count = size - 1;
    return settings.getValue(settings.findSection(kSection), key, value, &count);
}

// Shared by the writer and the search in openDay, so the two cannot drift apart. Traced bytes
// cannot imitate it, because readable() escapes tabs.
std::string stopNote() { return std::string("\tnote\t") + messages::kTraceStopped; }

}  // namespace

long long WireTrace::limitFrom(const char* value) {
    if (value == nullptr) return kDefaultLimit;
    const char* p = value;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return kDefaultLimit;
    long long number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Growth stops once the number is past the largest limit, so a long row of digits cannot
        // overflow; the remaining digits are still consumed so that the check for trailing text
        // works.
        if (number <= kLargestLimit) number = number * 10 + (*p - '0');
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '\0') return kDefaultLimit;
    if (negative || number < kSmallestLimit) return kSmallestLimit;
    return number > kLargestLimit ? kLargestLimit : number;
}

WireTrace::WireTrace(const std::string& executablePath, const log::EventLog& besideLog)
    : pathPrefix_(log::names::siblingPrefix(
          log::names::dayPathPrefix(besideLog.directory(), besideLog.logBaseName()), kBaseName)) {
    const std::string directory = executablePath.empty() ? std::string(".")
                                                         : log::names::directoryOf(executablePath);
    log::SettingsFile settings;
    std::string path = directory + platform::pathSeparator + log::SettingsFile::kFileName;
    if (!settings.load(path.c_str())) return;
    char value[64];
    if (!valueOf(settings, kEnabledKey, value, sizeof value)) return;
    enabled_ = text::parseDecimal(value) == 1;
    dailyLimit_ = limitFrom(valueOf(settings, kLimitKey, value, sizeof value) ? value : nullptr);
}

WireTrace::~WireTrace() { closeFile(); }

std::string WireTrace::readable(const char* bytes, int count) {
    std::string out;
    out.reserve(static_cast<std::size_t>(count > 0 ? count : 0) + 16);
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x02) {
            out += "<STX>";
        } else if (c == 0x03) {
            out += "<ETX>";
        } else if (c < 0x20 || !cp1250::defines(c) || c == '\\' || c == '<') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void WireTrace::closeFile() {
    if (fd_ >= 0) platform::fileOps().close(fd_);
    fd_ = -1;
}

bool WireTrace::openDay(int day) {
    if (fd_ >= 0 && fileDay_ == day) return true;
    closeFile();
    fileDay_ = day;
    platform::LocalTime when{day / 10000, day / 100 % 100, day % 100, 0, 0, 0};
    char path[1024];
    if (!log::names::composeDayPath(path, sizeof path, pathPrefix_, when)) return false;
    const platform::FileOps ops = platform::fileOps();
    fd_ = ops.openAppend(path);
    if (fd_ < 0) return false;
    // A tracer of an earlier start, or of another process, may have ended
    // this day's trace already: its note is the file's last line.
    std::int64_t size = ops.seek(fd_, 0, 2);
    if (size > 0) {
        int readFd = ops.openRead(path);
        if (readFd >= 0) {
            std::int64_t from = size > kNoteSearchBytes ? size - kNoteSearchBytes : 0;
            char tail[kNoteSearchBytes + 1];
            int n = ops.seek(readFd, from, 0) == from ? ops.read(readFd, tail, static_cast<unsigned>(size - from)) : -1;
            ops.close(readFd);
            if (n > 0 && std::string(tail, static_cast<std::size_t>(n)).find(stopNote()) != std::string::npos) {
                stoppedDay_ = day;
            }
        }
    }
    return true;
}

void WireTrace::append(const std::string& text) {
    int written = platform::fileOps().write(fd_, text.data(), static_cast<unsigned>(text.size()));
    if (written != static_cast<int>(text.size())) stoppedDay_ = fileDay_;  // a full disk: quiet
}

void WireTrace::delivery(Direction direction, const char* bytes, int count) {
    if (!enabled_ || count <= 0) return;
    log::LineStamp stamp = localStampNow();
    const int day = dayNumber(stamp);
    if (day == stoppedDay_) return;
    if (!openDay(day)) {
        stoppedDay_ = day;
        return;
    }
    // Checked again because openDay may just have found an earlier stop note.
    if (day == stoppedDay_) return;
    const std::string time = clockText(stamp);
    std::string line = time;
    line += direction == Direction::Send ? "\tsend\t" : "\trecv\t";
    line += readable(bytes, count);
    line += "\r\n";
    // The size as it stands, other writers' lines included.
    std::int64_t size = platform::fileOps().seek(fd_, 0, 2);
    // A line that fills the limit exactly is still written: with 4096, a file of 4000 bytes takes
    // 96 more, but not 97.
    if (size >= 0 && size + static_cast<long long>(line.size()) <= dailyLimit_) {
        append(line);
        return;
    }
    // The limit is reached: one note, then nothing more that day.
    stoppedDay_ = day;
    // The note is not counted against the limit, so the file may end slightly above it.
    append(time + stopNote() + " (" + std::to_string(dailyLimit_) + " bytes)\r\n");
}

}  // namespace kc::tcp
