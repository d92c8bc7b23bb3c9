#include "engine/protocol_thread.h"

#include <memory>
#include <new>

#include "engine/dispatch.h"
#include "engine/thread_state.h"
#include "link/link_control.h"
#include "log/messages.h"
#include "platform/platform.h"

namespace kc::engine {

namespace {

// Opens the connection, retrying every 100 ms until it opens or the stop
// request comes. The communication module waits up to 10 s per attempt.
// True when it opened.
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
            return;
        }
        c.eventLog.writeEntry(log::LogInfo, text::kLinkInitDone);
        s.linkInitPending = false;
    }
    if (c.table.count() < 1) return;
    dispatchTurn(s, c);
}

// Gives back a request still in flight (neither failed nor completed unless
// its answer had already arrived), ends the link and releases the
// communication module.
void shutdown(ProtocolThreadState* s, ThreadContext& c, bool opened) {
    if (s != nullptr && s->pendingRequest != nullptr) {
        settleLeftOverAnswer(*s, c);
        if (s->pendingRequest != nullptr) host::releaseRequest(s->currentDatabase, s->pendingRequest);
        s->pendingRequest = nullptr;
    }
    // Only a connection that is there can take the LE; the log says which.
    if (opened && c.commLoader.commCheck(-1) == 0) {
        c.eventLog.writeEntry(log::LogInfo, text::kSentLe);
        link::sendLinkRecord(c.commLoader, "LE");
    } else {
        c.eventLog.writeEntry(log::LogInfo, text::kLeNotSent);
    }
    c.commLoader.commClose();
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
