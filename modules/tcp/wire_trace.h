// The optional wire trace: every delivery sent and received, one line each,
// in "kc_comm_tcp.trace.YYYYMMDD" beside the host executable. Switched on in
// kc_service.ini (section KC_COMM_TCP, see README.md); off, it costs nothing.
// It only watches: what goes over the wire and when is the same either way,
// beyond the time of the file writes.
#pragma once

#include <string>

namespace kc::tcp {

class WireTrace {
public:
    enum class Direction { Send, Receive };

    // Reads the settings beside the executable at executablePath.
    explicit WireTrace(const std::string& executablePath);
    ~WireTrace();
    WireTrace(const WireTrace&) = delete;
    WireTrace& operator=(const WireTrace&) = delete;

    bool enabled() const { return enabled_; }
    long long dailyLimit() const { return dailyLimit_; }
    void delivery(Direction direction, const char* bytes, int count);

    // The bytes as the trace shows them: STX and ETX as <STX> and <ETX>;
    // bytes below 0x20, bytes code page 1250 does not define, '\' and '<'
    // as \xHH; every other byte as it is.
    static std::string readable(const char* bytes, int count);

private:
    void write(const std::string& line, int day);

    bool enabled_ = false;
    long long dailyLimit_ = 0;
    std::string directory_;
    int file_ = -1;  // a descriptor of the platform's files
    int fileDay_ = 0;      // YYYYMMDD of the open file
    int stoppedDay_ = 0;   // the day the limit was reached
};

}  // namespace kc::tcp
