#include "wire_trace.h"

#include <cstdio>

#include "common/text.h"
#include "log/log_names.h"
#include "log/settings_file.h"
#include "platform/platform.h"
#include "tcp_messages.h"

namespace kc::tcp {

namespace {

constexpr char kSettingsFileName[] = "kc_service.ini";
constexpr char kSection[] = "KC_COMM_TCP";
constexpr char kEnabledKey[] = "WIRE TRACE";
constexpr char kLimitKey[] = "WIRE TRACE LIMIT";
constexpr char kBaseName[] = "kc_comm_tcp.trace";

constexpr long long kDefaultLimit = 10LL * 1024 * 1024;
constexpr long long kSmallestLimit = 4096;
constexpr long long kLargestLimit = 2047LL * 1024 * 1024;

bool valueOf(const log::SettingsFile& settings, const char* key, char* value, int size) {
    int count = size - 1;
    return settings.getValue(settings.findSection(kSection), key, value, &count);
}

struct Stamp {
    int day;  // YYYYMMDD
    char text[16];  // HH:MM:SS.mmm
};

// The local time with milliseconds, from the platform's one reading.
Stamp stampNow() {
    platform::LocalTime now = platform::localTime();
    Stamp stamp;
    stamp.day = now.year * 10000 + now.month * 100 + now.day;
    std::snprintf(stamp.text, sizeof stamp.text, "%02d:%02d:%02d.%03d", now.hour, now.minute,
                  now.second, now.millisecond);
    return stamp;
}

}  // namespace

WireTrace::WireTrace(const std::string& executablePath) {
    directory_ = executablePath.empty() ? std::string(".")
                                        : log::names::directoryOf(executablePath);
    log::SettingsFile settings;
    std::string path = directory_ + platform::pathSeparator + kSettingsFileName;
    if (!settings.load(path.c_str())) return;
    char value[64];
    if (!valueOf(settings, kEnabledKey, value, sizeof value)) return;
    enabled_ = text::parseDecimal(value) == 1;
    dailyLimit_ = kDefaultLimit;
    if (valueOf(settings, kLimitKey, value, sizeof value)) {
        long long limit = text::parseDecimal(value);
        if (limit > 0) dailyLimit_ = limit < kSmallestLimit ? kSmallestLimit
                                     : limit > kLargestLimit ? kLargestLimit
                                                             : limit;
    }
}

WireTrace::~WireTrace() {
    if (file_ >= 0) platform::fileOps().close(file_);
}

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
        } else if (c < 0x20 || c == 0x81 || c == 0x83 || c == 0x88 || c == 0x90 || c == 0x98 ||
                   c == '\\' || c == '<') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void WireTrace::delivery(Direction direction, const char* bytes, int count) {
    if (!enabled_ || count <= 0) return;
    Stamp stamp = stampNow();
    if (stamp.day == stoppedDay_) return;
    std::string line = stamp.text;
    line += direction == Direction::Send ? "\tsend\t" : "\trecv\t";
    line += readable(bytes, count);
    line += "\r\n";
    write(line, stamp.day);
    if (stoppedDay_ == stamp.day) {
        // The limit is reached: one note, then nothing more that day.
        std::string note = std::string(stamp.text) + "\tnote\t" + messages::kTraceStopped + " (" +
                           std::to_string(dailyLimit_) + " bytes)\r\n";
        platform::fileOps().write(file_, note.data(), static_cast<unsigned>(note.size()));
    }
}

void WireTrace::write(const std::string& line, int day) {
    platform::FileOps files = platform::fileOps();
    if (file_ < 0 || fileDay_ != day) {
        if (file_ >= 0) files.close(file_);
        file_ = -1;
        platform::LocalTime when{day / 10000, day / 100 % 100, day % 100, 0, 0, 0};
        char path[1024];
        if (!log::names::composeDayPath(path, sizeof path, directory_, kBaseName, when)) return;
        file_ = files.openAppend(path);
        if (file_ < 0) return;
        fileDay_ = day;
    }
    // The size as it stands, other writers' lines included.
    long size = files.seekEnd(file_);
    if (size >= 0 && size + static_cast<long long>(line.size()) > dailyLimit_) {
        stoppedDay_ = day;
        return;
    }
    files.write(file_, line.data(), static_cast<unsigned>(line.size()));
}

}  // namespace kc::tcp
