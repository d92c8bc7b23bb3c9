// Takes one framed record (STX ... ETX) out of the receive buffer, pulling
// bytes from the communication module as needed.
#pragma once

#include <cstdint>

#include "comm/comm_loader.h"
#include "link/receive_buffer.h"
#include "common/state_flag.h"

namespace kc::link {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;

// timeoutSeconds > 0: wait at most that long (from the start of the call);
// 0: wait without limit; < 0: return at once unless a record has begun.
// The limit, the stop request and receive errors are looked at only when the
// buffer is empty and a receive brought nothing; empty polls are 10 ms apart.
// Results: -1 no destination (or a capacity below 1), or a receive error;
// 0 no record (time limit, empty poll, or the stop request); 1 one stray byte
// at destination[0]; n >= 2 a record of n bytes (cut to capacity, then
// without its ETX). No terminator is written.
std::int32_t readRecord(ReceiveBuffer& buffer, comm::CommLoader& loader, StateFlag& stopRequested,
                        char* destination, std::int32_t capacity, std::int32_t timeoutSeconds);

}  // namespace kc::link
