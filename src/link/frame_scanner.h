// Finds framed records in bytes that arrive in pieces of any size. It does no
// I/O and never waits: bytes go in, and out comes a record, a stray byte, or
// nothing yet. readRecord feeds it from the receive buffer.
//
//   FrameScanner scanner(destination, capacity);
//   offset += scanner.scan(bytes + offset, count - offset);
//   if (scanner.complete()) use(destination, scanner.result());
#pragma once

#include <cstdint>

namespace kc::link {

class FrameScanner {
public:
    // destination holds at least capacity (>= 1) bytes; nothing is written
    // past them and no terminator is added.
    FrameScanner(char* destination, std::int32_t capacity)
        : destination_(destination), capacity_(capacity) {}

    // Takes bytes from data (count of them) and stops right after the byte
    // that completes a result; returns how many it took. Once complete it
    // takes nothing more until restart().
    //
    // Outside a record: STX opens one; a byte that, read as a signed 8-bit
    // number, is below the blank (0x00-0x1F and 0x80-0xFF) is a stray byte
    // and the result; every other byte (0x20-0x7F) is skipped. Inside a
    // record every byte is content up to and including the ETX; a byte
    // beyond capacity is taken and dropped, so a record longer than
    // capacity comes out as its first capacity bytes, without the ETX.
    // No record can hold an STX: one inside a record ends it as broken
    // (the result, with broken() true) and is left untaken, so that after
    // restart() it begins the next record.
    std::int32_t scan(const char* data, std::int32_t count);

    bool complete() const { return result_ != 0; }
    // 0 while nothing is complete; 1 a stray byte at destination[0]; n >= 2
    // a record of n bytes, STX first.
    std::int32_t result() const { return result_; }
    // The result is a record cut short by an STX: it has no ETX and must
    // not be read as a record.
    bool broken() const { return broken_; }
    // Whether an STX has been taken (the record may still be incomplete).
    bool recordBegun() const { return stored_ > 0; }
    // The bytes of the record begun so far, at destination (at most capacity).
    std::int32_t begunLength() const { return stored_; }

    // Forgets the result and a begun record: outside a record again.
    void restart() {
        stored_ = 0;
        result_ = 0;
        broken_ = false;
    }

private:
    char* destination_;
    std::int32_t capacity_;
    std::int32_t stored_ = 0;
    std::int32_t result_ = 0;
    bool broken_ = false;
};

}  // namespace kc::link
