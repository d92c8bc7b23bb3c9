#include "link/read_record.h"

#include "platform/platform.h"
#include "common/stopwatch.h"

namespace kc::link {

namespace {

constexpr int kEmptyPollPauseMs = 10;

// Bytes outside a record that end the read as a one-byte result: read as a
// signed 8-bit value they are below the blank, so 0x80 to 0xFF count too.
bool isStray(char byte) { return static_cast<signed char>(byte) < 32; }

}  // namespace

std::int32_t readRecord(ReceiveBuffer& buffer, comm::CommLoader& loader, StateFlag& stopRequested,
                        char* destination, std::int32_t capacity, std::int32_t timeoutSeconds) {
    // Even a stray byte needs one byte of room.
    if (destination == nullptr || capacity < 1) return -1;

    Stopwatch stopwatch;
    stopwatch.restart();
    std::int32_t stored = 0;
    bool inRecord = false;

    for (;;) {
        if (buffer.empty()) {
            buffer.reset();
            std::int32_t received = loader.commReceive(buffer.data, ReceiveBuffer::kCapacity);
            if (received > 0) {
                buffer.fillCount = received;
            } else {
                if (!stopRequested.isClear()) return 0;
                if (received < 0) return -1;
                if (timeoutSeconds > 0) {
                    // 64 bits: a large limit must not overflow into the past.
                    if (stopwatch.elapsed() > static_cast<std::int64_t>(timeoutSeconds) * 1000) {
                        return 0;
                    }
                } else if (timeoutSeconds < 0 && stored == 0) {
                    return 0;
                }
                platform::sleepMs(kEmptyPollPauseMs);
                continue;
            }
        }

        char byte = buffer.data[buffer.readIndex++];
        if (!inRecord) {
            if (byte == kStx) {
                destination[0] = byte;
                stored = 1;
                inRecord = true;
            } else if (isStray(byte)) {
                destination[0] = byte;
                return 1;
            }
            continue;
        }
        if (stored < capacity) destination[stored++] = byte;
        if (byte == kEtx) return stored;
    }
}

}  // namespace kc::link
