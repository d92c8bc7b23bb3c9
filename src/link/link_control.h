// Link records (LS, LA, LE) that the module sends, the link-start handshake
// after every connection, and the replies to link records that arrive while
// requests are served. The module never opens the handshake: it waits for
// the keycard system's LS and answers it.
#pragma once

#include <cstdint>

#include "comm/comm_loader.h"
#include "link/receive_buffer.h"
#include "log/event_log.h"
#include "common/state_flag.h"

namespace kc::link {

// The largest link record: STX, type, "|DA" + date, "|TI" + time, "|", ETX.
constexpr int kLinkRecordSize = 64;

// Formats the record of the given type ("LS", "LA" or "LE") with the current
// local date and time into out (kLinkRecordSize bytes); returns its length.
int formatLinkRecord(const char* type, char* out);

// Formats and sends it through the loader; commSend's result is not used.
void sendLinkRecord(comm::CommLoader& loader, const char* type);

// What the handshake works with.
struct LinkChannel {
    ReceiveBuffer& receiveBuffer;
    comm::CommLoader& commLoader;
    StateFlag& stopRequested;
    const log::EventLog& eventLog;
};

// Runs the handshake; true when the link is up (an LA arrived after the
// first LS). timeoutInitSeconds limits each wait for a record. Records
// already buffered behind that LA (the same segment) still belong to the
// link start: a KA among them is logged and never left for a request.
bool initialiseLink(LinkChannel& channel, std::int32_t timeoutInitSeconds);

// Replies to a link record received while requests are served and keeps
// linkConfirmed: LA sets it, LE clears it, it decides the reply to LS.
void answerLinkRecord(comm::CommLoader& loader, const log::EventLog& eventLog,
                      bool& linkConfirmed, const char* recordType);

}  // namespace kc::link
