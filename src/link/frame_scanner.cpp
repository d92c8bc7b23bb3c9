#include "link/frame_scanner.h"

#include <cstring>

#include "link/record_frame.h"

namespace kc::link {

namespace {

// Read as a signed 8-bit value it is below the blank: 0x80 to 0xFF count too.
bool isStray(char byte) { return static_cast<signed char>(byte) < 32; }

std::int32_t offsetOf(const void* found, const char* from) {
    return static_cast<std::int32_t>(static_cast<const char*>(found) - from);
}

// The bytes up to and including the first ETX or STX, or all of them.
std::int32_t spanToEnd(const char* from, std::int32_t left) {
    const void* etx = std::memchr(from, kEtx, static_cast<std::size_t>(left));
    std::int32_t end = etx != nullptr ? offsetOf(etx, from) + 1 : left;
    const void* stx = std::memchr(from, kStx, static_cast<std::size_t>(end));
    return stx != nullptr ? offsetOf(stx, from) + 1 : end;
}

}  // namespace

std::int32_t FrameScanner::scan(const char* data, std::int32_t count) {
    std::int32_t taken = 0;
    while (result_ == 0 && taken < count) {
        if (stored_ == 0) {
            char byte = data[taken++];
            if (byte == kStx) {
                destination_[0] = byte;
                stored_ = 1;
            } else if (isStray(byte)) {
                destination_[0] = byte;
                result_ = 1;
            }
            continue;
        }
        // Inside a record: everything up to the ETX (or a broken record's
        // STX) in one piece.
        const char* from = data + taken;
        std::int32_t left = count - taken;
        std::int32_t span = spanToEnd(from, left);  // at least 1
        char last = from[span - 1];
        bool byStx = last == kStx;
        bool ended = byStx || last == kEtx;
        std::int32_t content = byStx ? span - 1 : span;
        std::int32_t room = capacity_ - stored_;
        std::int32_t kept = content < room ? content : room;
        if (kept > 0) {
            std::memcpy(destination_ + stored_, from, static_cast<std::size_t>(kept));
            stored_ += kept;
        }
        taken += content;
        if (ended) {
            result_ = stored_;
            broken_ = byStx;
        }
    }
    return taken;
}

}  // namespace kc::link
