// Takes one framed record (STX ... ETX) out of the receive buffer, pulling
// bytes from the communication module as needed. The frame itself is found
// by the FrameScanner; this is the waiting around it.
#pragma once

#include <cstdint>

#include "comm/comm_loader.h"
#include "common/state_flag.h"
#include "common/stopwatch.h"
#include "link/receive_buffer.h"
#include "log/event_log.h"
#include "link/record_frame.h"

namespace kc::link {

// timeoutSeconds > 0: wait at most that long, counted from since (from the
// start of the call when since is null); 0: wait without limit; < 0: return
// as soon as nothing more is waiting (a record begun stays buffered, so a
// stray STX cannot hold a poll until the next record comes). The limit is
// looked at before every receive, so a peer that keeps sending bytes that
// make no result (stray bytes, torn records) cannot hold the wait past it;
// what was received before the limit passed is still scanned. Receive
// errors are looked at when a receive brought nothing; empty polls are 10 ms
// apart. The stop request is looked at then too, and also whenever
// bytes received in this call are used up without a result, so a peer that
// keeps sending cannot hold the call; a record begun when the stop request is
// seen that way may still be finished by one more receive.
// Results: -1 no destination (or a capacity below 1), or a receive error;
// 0 no record (time limit, empty poll, or the stop request); 1 one stray byte
// at destination[0]; n >= 2 a record of n bytes (cut to capacity, then
// without its ETX). No terminator is written. A record cut short by an STX
// is no result: it is counted in the buffer for reportBrokenRecords and the
// read goes on with the record that STX begins. A record begun but not
// finished when the call returns 0 stays in the buffer for the next call.
std::int32_t readRecord(ReceiveBuffer& buffer, comm::CommLoader& loader, StateFlag& stopRequested,
                        char* destination, std::int32_t capacity, std::int32_t timeoutSeconds,
                        const Stopwatch* since = nullptr);

// For the shutdown, once the stop request is set: the next record or stray
// byte from what is buffered and from at most one further receive over a
// series of calls. receiveAllowed starts true for the series; the call that
// makes the receive clears it. No pause, no stop test, no limit of its own:
// the receive waits as long as the communication module does. Results as
// readRecord's; 0 when nothing whole is left.
std::int32_t readLeftOver(ReceiveBuffer& buffer, comm::CommLoader& loader, char* destination,
                          std::int32_t capacity, bool& receiveAllowed);

// Logs the records cut short by an STX since the last report, so that noise
// of any size costs a bounded number of lines: the first of a run is
// written with the type it began with as detail; the rest are counted and
// summed ("... od prvog: N", the latest type as detail) once a minute at
// most, and when a whole record ends the run.
void reportBrokenRecords(ReceiveBuffer& buffer, const log::EventLog& eventLog);

// Sums a run still open (when the connection ends) and ends it.
void endBrokenRecordSum(ReceiveBuffer& buffer, const log::EventLog& eventLog);

}  // namespace kc::link
