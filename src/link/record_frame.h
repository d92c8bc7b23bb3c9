// The frame of every record on the link: STX, the body, ETX. The body is the
// record type and its fields, each ended by "|"; nothing is escaped.
#pragma once

#include <cstddef>

namespace kc::comm {
class CommLoader;
}

namespace kc::link {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;

// Writes STX, body and ETX into frame (frameSize bytes, at least 1), cut to
// frameSize - 1 bytes and terminated; returns the length of what it holds.
int frameRecord(const char* body, char* frame, std::size_t frameSize);

// Frames body into frame as frameRecord does and hands the frame to
// commSend with its length (no terminator). commSend's result is not used.
void sendRecord(comm::CommLoader& loader, const char* body, char* frame, std::size_t frameSize);

}  // namespace kc::link
