#include "link/read_record.h"

#include "link/frame_scanner.h"
#include "platform/platform.h"

namespace kc::link {

namespace {

constexpr int kEmptyPollPauseMs = 10;

// Hands buffered bytes to the scanner; true when they completed a result.
bool scanBuffered(ReceiveBuffer& buffer, FrameScanner& scanner) {
    if (buffer.empty()) return false;
    buffer.readIndex +=
        scanner.scan(buffer.data + buffer.readIndex, buffer.fillCount - buffer.readIndex);
    return scanner.complete();
}

// One receive into the emptied buffer; its result.
std::int32_t receive(ReceiveBuffer& buffer, comm::CommLoader& loader) {
    buffer.reset();
    std::int32_t received = loader.commReceive(buffer.data, ReceiveBuffer::kCapacity);
    if (received > 0) buffer.fillCount = received;
    return received;
}

}  // namespace

std::int32_t readRecord(ReceiveBuffer& buffer, comm::CommLoader& loader, StateFlag& stopRequested,
                        char* destination, std::int32_t capacity, std::int32_t timeoutSeconds,
                        const Stopwatch* since) {
    // Even a stray byte needs one byte of room.
    if (destination == nullptr || capacity < 1) return -1;

    Stopwatch ownStopwatch;
    ownStopwatch.restart();
    const Stopwatch& stopwatch = since != nullptr ? *since : ownStopwatch;
    FrameScanner scanner(destination, capacity);
    // Bytes came in since the stop request was last looked at.
    bool deliveredSinceStopTest = false;
    bool stopSeen = false;  // one more receive, then the call ends

    for (;;) {
        if (scanBuffered(buffer, scanner)) return scanner.result();
        if (stopSeen) return 0;
        if (deliveredSinceStopTest) {
            deliveredSinceStopTest = false;
            if (!stopRequested.isClear()) {
                if (!scanner.recordBegun()) return 0;
                stopSeen = true;
            }
        }
        std::int32_t result = receive(buffer, loader);
        if (result > 0) {
            deliveredSinceStopTest = true;
            continue;
        }
        if (stopSeen || !stopRequested.isClear()) return 0;
        if (result < 0) return -1;
        if (timeoutSeconds > 0) {
            // 64 bits: a large limit must not overflow into the past.
            if (stopwatch.elapsed() > static_cast<std::int64_t>(timeoutSeconds) * 1000) return 0;
        } else if (timeoutSeconds < 0 && !scanner.recordBegun()) {
            return 0;
        }
        platform::sleepMs(kEmptyPollPauseMs);
    }
}

std::int32_t readLeftOver(ReceiveBuffer& buffer, comm::CommLoader& loader, char* destination,
                          std::int32_t capacity, bool& receiveLeft) {
    if (destination == nullptr || capacity < 1) return -1;
    FrameScanner scanner(destination, capacity);
    for (;;) {
        if (scanBuffered(buffer, scanner)) return scanner.result();
        if (!receiveLeft) return 0;
        receiveLeft = false;
        std::int32_t result = receive(buffer, loader);
        if (result < 0) return -1;
        if (result == 0) return 0;
    }
}

}  // namespace kc::link
