// Bytes received from the communication module, handed out one framed record
// at a time by readRecord.
#pragma once

#include <cstdint>

namespace kc::link {

struct ReceiveBuffer {
    static constexpr std::int32_t kCapacity = 16384;
    char data[kCapacity];
    std::int32_t readIndex = 0;
    std::int32_t fillCount = 0;

    void reset() {
        readIndex = 0;
        fillCount = 0;
    }
    bool empty() const { return readIndex >= fillCount; }
};

}  // namespace kc::link
