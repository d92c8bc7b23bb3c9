/*
 * A byte-at-a-time state machine: feed() gathers noise until an STX, then a record until its ETX.
 * An unfinished record stays in record_, with inRecord_ set, for the next call; finish() hands it
 * out as noise and resets the state.
 */
#include "stream_splitter.h"

#include "record_text.h"

namespace kc::sim {

std::vector<StreamPiece> StreamSplitter::feed(const char* bytes, std::size_t count) {
    std::vector<StreamPiece> pieces;
    for (std::size_t i = 0; i < count; ++i) {
        char c = bytes[i];
        if (!inRecord_) {
            if (c != kStx) {
                noise_ += c;
                continue;
            }
            if (!noise_.empty()) pieces.push_back({false, false, std::move(noise_)});
            noise_.clear();
            inRecord_ = true;
            truncated_ = false;
            record_.assign(1, c);
            continue;
        }
        // With a limit of 4, STX A B C D ETX stores STX A B C, and the ETX then overwrites C.
        if (record_.size() < limit_) {
            record_ += c;
        } else {
            truncated_ = true;
        }
        if (c == kEtx) {
            if (truncated_) record_.back() = kEtx;
            pieces.push_back({true, truncated_, std::move(record_)});
            record_.clear();
            inRecord_ = false;
        }
    }
    if (!noise_.empty()) pieces.push_back({false, false, std::move(noise_)});
    noise_.clear();
    return pieces;
}

std::vector<StreamPiece> StreamSplitter::finish() {
    std::vector<StreamPiece> pieces;
    // Only a record can be pending here, since feed() empties noise_ before it returns.
    if (inRecord_ && !record_.empty()) pieces.push_back({false, false, std::move(record_)});
    record_.clear();
    inRecord_ = false;
    return pieces;
}

}  // namespace kc::sim
