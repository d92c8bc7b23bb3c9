// Bytes received from the communication module, handed out one framed record
// at a time by readRecord.
#pragma once

#include <cstdint>
#include <cstring>

namespace kc::link {

struct ReceiveBuffer {
    static constexpr std::int32_t kCapacity = 16384;
    char data[kCapacity];
    std::int32_t readIndex = 0;
    std::int32_t fillCount = 0;
    // Records cut short by an STX since they were last reported, and the
    // first two bytes after the STX of the latest of them.
    std::int32_t brokenRecords = 0;
    char brokenType[3] = {};
    // A run of broken records: the first is logged on its own, the rest are
    // counted and summed at most once a minute and when a whole record ends
    // the run (see reportBrokenRecords). Kept across reset().
    bool brokenRun = false;
    bool wholeRecordSinceReport = false;
    std::int64_t brokenSinceFirst = 0;    // counted, not yet summed
    std::int64_t brokenSummaryAtMs = 0;   // the clock at the run's last line

    void reset() {
        readIndex = 0;
        fillCount = 0;
    }
    bool empty() const { return readIndex >= fillCount; }

    // Puts the bytes of a record begun but not finished back, once
    // everything else is used up, so that the next read goes on with it.
    void putBack(const char* bytes, std::int32_t count) {
        if (!empty() || count < 1 || count > kCapacity) return;
        std::memmove(data, bytes, static_cast<std::size_t>(count));
        readIndex = 0;
        fillCount = count;
    }
};

}  // namespace kc::link
