#include "link/record_frame.h"

#include "comm/comm_loader.h"
#include "common/text_buffer.h"

namespace kc::link {

int frameRecord(const char* body, char* frame, std::size_t frameSize) {
    // As "%c%s%c" would print it: what does not fit is dropped.
    text::TextBuffer text(frame, frameSize);
    text.append(kStx);
    text.append(body);
    text.append(kEtx);
    std::size_t full = text.length();
    return static_cast<int>(full < frameSize ? full : frameSize - 1);
}

void sendRecord(comm::CommLoader& loader, const char* body, char* frame, std::size_t frameSize) {
    int length = frameRecord(body, frame, frameSize);
    loader.commSend(frame, length);
}

}  // namespace kc::link
