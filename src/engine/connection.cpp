#include "engine/connection.h"

#include "link/link_control.h"
#include "link/read_record.h"
#include "log/messages.h"
#include "platform/platform.h"

namespace kc::engine {

// The communication module waits up to 10 s per attempt while opening and
// 100 ms per receive afterwards.
bool openConnection(ThreadContext& c) {
    bool opened = false;
    c.commLoader.commSetParameter("TIMEOUT", "10");
    while (c.stopRequested.isClear()) {
        platform::sleepMs(100);
        if (c.commLoader.commOpen(c.openArgument.load()) == 0) {
            opened = true;
            break;
        }
    }
    c.commLoader.commSetParameter("TIMEOUT", "-100");
    c.receiveBuffer.reset();
    return opened;
}

void closeConnection(ThreadContext& c, bool opened) {
    link::endBrokenRecordSum(c.receiveBuffer, c.eventLog);
    // Only a connection that is there can take the LE; the log says which.
    if (opened && c.commLoader.commCheck(-1) == 0) {
        c.eventLog.writeEntry(log::LogInfo, text::kSentLe);
        link::sendLinkRecord(c.commLoader, "LE");
    } else {
        c.eventLog.writeEntry(log::LogInfo, text::kLeNotSent);
    }
    c.commLoader.commClose();
}

namespace {

void reopen(ProtocolThreadState& s, ThreadContext& c) {
    closeConnection(c, true);
    s.answerMayBeOwed = false;
    s.linkInitPending = true;
    s.linkConfirmed = false;
    openConnection(c);
}

}  // namespace

void restartConnection(ProtocolThreadState& s, ThreadContext& c) {
    c.eventLog.writeEntry(log::LogInfo, text::kLinkRestart);
    reopen(s, c);
}

void reopenAfterFailedLinkStart(ProtocolThreadState& s, ThreadContext& c) {
    c.eventLog.writeEntry(log::LogInfo, text::kReconnectAfterFailedInit);
    reopen(s, c);
}

}  // namespace kc::engine
