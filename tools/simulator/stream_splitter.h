// Cuts the byte stream of one connection into framed records (STX to ETX)
// and the noise between them, across any split of the stream into chunks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kc::sim {

struct StreamPiece {
    bool isRecord = false;   // a whole record, STX to ETX; otherwise noise
    bool truncated = false;  // a record longer than the limit, cut there
    std::string bytes;
};

class StreamSplitter {
public:
    explicit StreamSplitter(std::size_t recordLimit = 16384) : limit_(recordLimit) {}

    // The pieces completed by these bytes; noise is handed out at the end of
    // every chunk, a record once its ETX has arrived.
    std::vector<StreamPiece> feed(const char* bytes, std::size_t count);
    // Whatever is left (noise, or a record without its ETX) at the end.
    std::vector<StreamPiece> finish();

private:
    std::size_t limit_;
    bool inRecord_ = false;
    bool truncated_ = false;
    std::string record_;
    std::string noise_;
};

}  // namespace kc::sim
