// The optional wire trace: every delivery sent and received, one line each,
// in "kc_comm_tcp.trace.YYYYMMDD" in the folder of the logs (beside the host
// executable unless LOG FILE NAME puts them elsewhere). Switched on in
// kc_service.ini (section KC_COMM_TCP, see README.md); off, it costs nothing.
// It only watches: what goes over the wire and when is the same either way,
// beyond the time of the file writes.
#pragma once

#include <string>

#include "log/event_log.h"

namespace kc::tcp {

class WireTrace {
public:
    enum class Direction { Send, Receive };

    // WIRE TRACE LIMIT: missing or not a number gives the default; a number
    // below the smallest (0 and negative ones too) the smallest; one above
    // the largest the largest.
    static constexpr long long kDefaultLimit = 10LL * 1024 * 1024;
    static constexpr long long kSmallestLimit = 4096;
    static constexpr long long kLargestLimit = 2147483647;
    static long long limitFrom(const char* value);

    // Reads the settings beside the executable at executablePath; the files
    // go in the folder of besideLog's files.
    WireTrace(const std::string& executablePath, const log::EventLog& besideLog);
    ~WireTrace();
    WireTrace(const WireTrace&) = delete;
    WireTrace& operator=(const WireTrace&) = delete;

    void delivery(Direction direction, const char* bytes, int count);

    // The bytes as the trace shows them: STX and ETX as <STX> and <ETX>;
    // bytes below 0x20, bytes code page 1250 does not define, '\' and '<'
    // as \xHH; every other byte as it is.
    static std::string readable(const char* bytes, int count);

private:
    // The day's file open for appending; false when it cannot be (then
    // nothing is traced until the next day).
    bool openDay(int day);
    void closeFile();
    // Appends text in one write, so a line is never split among another
    // writer's.
    void append(const std::string& text);

    bool enabled_ = false;
    long long dailyLimit_ = 0;
    std::string pathPrefix_;  // the files' path up to ".YYYYMMDD"
    int fd_ = -1;
    int fileDay_ = 0;      // YYYYMMDD of the open file
    int stoppedDay_ = 0;   // the day the limit was reached (or the file failed)
};

}  // namespace kc::tcp
