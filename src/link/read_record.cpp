#include "link/read_record.h"

#include <cstdio>

#include "common/text.h"
#include "link/frame_scanner.h"
#include "log/messages.h"
#include "platform/platform.h"

namespace kc::link {

namespace {

constexpr int kEmptyPollPauseMs = 10;

// A run of broken records is summed in the log at most this often.
constexpr std::int64_t kBrokenSummaryIntervalMs = 60 * 1000;

// Counts a record cut short by an STX and forgets it.
void dropBroken(ReceiveBuffer& buffer, FrameScanner& scanner, const char* destination) {
    ++buffer.brokenRecords;
    std::int32_t typeLength = scanner.result() - 1 < 2 ? scanner.result() - 1 : 2;
    text::copyCut(buffer.brokenType, destination + 1, static_cast<std::size_t>(typeLength));
    scanner.restart();
}

// Hands buffered bytes to the scanner; true when they completed a result. A
// broken record is no result: it is counted and the scan goes on.
bool scanBuffered(ReceiveBuffer& buffer, FrameScanner& scanner, const char* destination) {
    while (!buffer.empty()) {
        buffer.readIndex +=
            scanner.scan(buffer.data + buffer.readIndex, buffer.fillCount - buffer.readIndex);
        if (!scanner.complete()) return false;
        if (!scanner.broken()) {
            if (scanner.result() >= 2) buffer.wholeRecordSinceReport = true;
            return true;
        }
        dropBroken(buffer, scanner, destination);
    }
    return false;
}

// No result this time: a record begun goes back into the buffer, where the
// next read finds it, so that its rest is not taken for bytes outside a
// record. (Only the bytes kept within the capacity go back.)
std::int32_t noRecordYet(ReceiveBuffer& buffer, const FrameScanner& scanner,
                         const char* destination) {
    if (scanner.recordBegun()) buffer.putBack(destination, scanner.begunLength());
    return 0;
}

// 64 bits: a large limit must not overflow into the past.
bool limitPassed(const Stopwatch& stopwatch, std::int32_t timeoutSeconds) {
    return stopwatch.elapsed() > static_cast<std::int64_t>(timeoutSeconds) * 1000;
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
    bool pausedSinceReceive = false;

    for (;;) {
        if (scanBuffered(buffer, scanner, destination)) return scanner.result();
        if (stopSeen) return noRecordYet(buffer, scanner, destination);
        if (deliveredSinceStopTest) {
            deliveredSinceStopTest = false;
            if (!stopRequested.isClear()) {
                if (!scanner.recordBegun()) return 0;
                stopSeen = true;
            }
        }
        // The limit holds whatever arrives: a peer that keeps sending (stray
        // bytes, torn records) would otherwise keep every receive full and
        // the wait going for as long as it sends. (After an empty poll's
        // pause the receive comes first, as it always did.)
        if (timeoutSeconds > 0 && !pausedSinceReceive && limitPassed(stopwatch, timeoutSeconds)) {
            return noRecordYet(buffer, scanner, destination);
        }
        pausedSinceReceive = false;
        std::int32_t result = receive(buffer, loader);
        if (result > 0) {
            deliveredSinceStopTest = true;
            continue;
        }
        if (stopSeen || !stopRequested.isClear()) return noRecordYet(buffer, scanner, destination);
        if (result < 0) return -1;
        if (timeoutSeconds > 0) {
            if (limitPassed(stopwatch, timeoutSeconds)) return noRecordYet(buffer, scanner, destination);
        } else if (timeoutSeconds < 0) {
            return noRecordYet(buffer, scanner, destination);
        }
        platform::sleepMs(kEmptyPollPauseMs);
        pausedSinceReceive = true;
    }
}

std::int32_t readLeftOver(ReceiveBuffer& buffer, comm::CommLoader& loader, char* destination,
                          std::int32_t capacity, bool& receiveAllowed) {
    if (destination == nullptr || capacity < 1) return -1;
    FrameScanner scanner(destination, capacity);
    for (;;) {
        if (scanBuffered(buffer, scanner, destination)) return scanner.result();
        if (!receiveAllowed) return noRecordYet(buffer, scanner, destination);
        receiveAllowed = false;
        std::int32_t result = receive(buffer, loader);
        if (result < 0) return -1;
        if (result == 0) return noRecordYet(buffer, scanner, destination);
    }
}

void reportBrokenRecords(ReceiveBuffer& buffer, const log::EventLog& eventLog) {
    const bool runEnds = buffer.wholeRecordSinceReport;
    buffer.wholeRecordSinceReport = false;
    if (buffer.brokenRecords > 0) {
        if (!buffer.brokenRun) {
            eventLog.writeEntry(log::LogWarning, text::kBrokenRecord, buffer.brokenType);
            buffer.brokenRun = true;
            buffer.brokenSinceFirst = buffer.brokenRecords - 1;
            buffer.brokenSummaryAtMs = platform::clockMs();
        } else {
            buffer.brokenSinceFirst += buffer.brokenRecords;
        }
        buffer.brokenRecords = 0;
    }
    if (!buffer.brokenRun) return;
    if (runEnds || platform::clockMs() - buffer.brokenSummaryAtMs >= kBrokenSummaryIntervalMs) {
        endBrokenRecordSum(buffer, eventLog);
        buffer.brokenRun = !runEnds;
    }
}

void endBrokenRecordSum(ReceiveBuffer& buffer, const log::EventLog& eventLog) {
    if (!buffer.brokenRun) return;
    if (buffer.brokenSinceFirst > 0) {
        char line[128];
        std::snprintf(line, sizeof line, text::kBrokenRecordsSinceFirstFormat,
                      static_cast<long long>(buffer.brokenSinceFirst));
        eventLog.writeEntry(log::LogWarning, line, buffer.brokenType);
    }
    buffer.brokenSinceFirst = 0;
    buffer.brokenSummaryAtMs = platform::clockMs();
    buffer.brokenRun = false;
}

}  // namespace kc::link
