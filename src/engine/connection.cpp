#include "engine/connection.h"

#include "link/link_control.h"
#include "log/messages.h"
#include "platform/platform.h"

namespace kc::engine {

// The communication module waits up to 10 s per attempt while opening and
// 100 ms per receive afterwards.
void openConnection(ThreadContext& c) {
    c.commLoader.commSetParameter("TIMEOUT", "10");
    while (c.stopRequested.isClear()) {
        platform::sleepMs(100);
        if (c.commLoader.commOpen(c.openArgument.load()) == 0) break;
    }
    c.commLoader.commSetParameter("TIMEOUT", "-100");
    c.receiveBuffer.reset();
}

void closeConnection(ThreadContext& c) {
    c.eventLog.writeEntry(log::LogInfo, text::kSentLe);
    link::sendLinkRecord(c.commLoader, "LE");
    c.commLoader.commClose();
}

void restartConnection(ProtocolThreadState& s, ThreadContext& c) {
    c.eventLog.writeEntry(log::LogInfo, text::kLinkRestart);
    closeConnection(c);
    s.answerMayBeOwed = false;
    s.linkInitPending = true;
    s.linkConfirmed = false;
    openConnection(c);
}

}  // namespace kc::engine
