#include "wire_trace.h"

#include <chrono>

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

// The local time with milliseconds. The millisecond part comes from the
// system clock, the rest from the platform's local time; read again when a
// second began in between, so the two always belong together.
Stamp stampNow() {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    for (int tries = 0;; ++tries) {
        auto before = duration_cast<milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        platform::LocalTime now = platform::localTime();
        auto after = duration_cast<milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
        if (before / 1000 != after / 1000 && tries < 3) continue;
        Stamp stamp;
        stamp.day = now.year * 10000 + now.month * 100 + now.day;
        std::snprintf(stamp.text, sizeof stamp.text, "%02d:%02d:%02d.%03d", now.hour,
                      now.minute, now.second, static_cast<int>(after % 1000));
        return stamp;
    }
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
    if (file_ != nullptr) std::fclose(file_);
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
        std::fwrite(note.data(), 1, note.size(), file_);
        std::fflush(file_);
    }
}

void WireTrace::write(const std::string& line, int day) {
    if (file_ == nullptr || fileDay_ != day) {
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
        platform::LocalTime when{day / 10000, day / 100 % 100, day % 100, 0, 0, 0};
        char path[1024];
        if (!log::names::composeDayPath(path, sizeof path, directory_, kBaseName, when)) return;
        file_ = std::fopen(path, "ab");
        if (file_ == nullptr) return;
        fileDay_ = day;
    }
    // The size as it stands, other writers' lines included.
    std::fseek(file_, 0, SEEK_END);
    long size = std::ftell(file_);
    if (size >= 0 && size + static_cast<long long>(line.size()) > dailyLimit_) {
        stoppedDay_ = day;
        return;
    }
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

}  // namespace kc::tcp
