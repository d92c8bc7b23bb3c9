#include "engine/protocol_thread.h"

#include <memory>
#include <new>

#include "engine/connection.h"
#include "engine/dispatch.h"
#include "engine/thread_state.h"
#include "link/link_control.h"
#include "log/messages.h"
#include "platform/platform.h"

namespace kc::engine {

namespace {

// One turn of the main loop: link supervision, then request dispatch.
void turn(ProtocolThreadState& s, ThreadContext& c) {
    platform::sleepMs(1);
    if (c.commLoader.commCheck(1) != 0) {
        // The link broke: whatever was buffered belongs to the old link.
        s.linkInitPending = true;
        c.receiveBuffer.reset();
        return;
    }
    if (s.linkInitPending) {
        c.eventLog.writeEntry(log::LogInfo, text::kLinkInitInProgress);
        link::LinkChannel channel{c.receiveBuffer, c.commLoader, c.stopRequested, c.eventLog};
        s.linkConfirmed = link::initialiseLink(channel, c.parameters.timeoutInit);
        if (!s.linkConfirmed) {
            c.eventLog.writeEntry(log::LogInfo, text::kLinkInitFailed);
            // A connection that broke is the communication module's to open
            // again (the next turn's check); on one that is still open the
            // keycard system will not begin again.
            if (c.stopRequested.isClear() && c.commLoader.commCheck(-1) == 0) {
                reopenAfterFailedLinkStart(s, c);
            }
            return;
        }
        c.eventLog.writeEntry(log::LogInfo, text::kLinkInitDone);
        s.linkInitPending = false;
    }
    if (c.table.count() < 1) return;
    dispatchTurn(s, c);
}

// Gives back a request still in flight (neither failed nor completed unless
// its answer came by the end of the stop's wait), ends the link and releases
// the communication module.
void shutdown(ProtocolThreadState* s, ThreadContext& c, bool opened) {
    if (s != nullptr && s->pending.record != nullptr) {
        settleAtStop(*s, c);
        if (s->pending.record != nullptr) host::releaseRequest(s->currentDatabase, s->pending.record);
        s->pending.record = nullptr;
    }
    closeConnection(c, opened);
    c.commLoader.unloadModule();
}

void threadBody(ThreadContext& c) {
    std::unique_ptr<ProtocolThreadState> state(new (std::nothrow) ProtocolThreadState());
    bool opened = false;
    if (state != nullptr) {
        opened = openConnection(c);
        if (c.stopRequested.isClear()) {
            do {
                turn(*state, c);
            } while (c.stopRequested.isClear());
        }
    }
    shutdown(state.get(), c, opened);
    // The state (request copy, received fields) is freed here, before the
    // thread reports that it has stopped.
}

}  // namespace

void protocolThreadEntry(void* argument) {
    auto* context = static_cast<ThreadContext*>(argument);
    try {
        threadBody(*context);
    } catch (...) {
        // Nothing may escape a thread; a failure here still ends the run.
    }
    // The last access to the instance: protoStop may free it right after.
    context->threadStopped.set(1);
}

}  // namespace kc::engine
