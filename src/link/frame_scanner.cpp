#include "link/frame_scanner.h"

#include <cstring>

#include "link/record_frame.h"

namespace kc::link {

namespace {

// Read as a signed 8-bit value it is below the blank: 0x80 to 0xFF count too.
bool isStray(char byte) { return static_cast<signed char>(byte) < 32; }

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
        // Inside a record: everything up to the ETX in one piece.
        const char* from = data + taken;
        std::int32_t left = count - taken;
        const void* etx = std::memchr(from, kEtx, static_cast<std::size_t>(left));
        std::int32_t span =
            etx != nullptr ? static_cast<std::int32_t>(static_cast<const char*>(etx) - from) + 1 : left;
        std::int32_t room = capacity_ - stored_;
        std::int32_t kept = span < room ? span : room;
        if (kept > 0) {
            std::memcpy(destination_ + stored_, from, static_cast<std::size_t>(kept));
            stored_ += kept;
        }
        taken += span;
        if (etx != nullptr) result_ = stored_;
    }
    return taken;
}

}  // namespace kc::link
