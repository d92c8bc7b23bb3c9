// What serving a request and settling at a stop both do with what the
// keycard system sends: reading whole records left in the buffer, answering
// link records, and taking the answer to the pending request (complete or
// fail it with the host, release it). The turn (dispatch.cpp) and the stop
// (settle_at_stop.cpp) build on it.
#pragma once

#include "engine/thread_context.h"
#include "engine/thread_state.h"
#include "log/event_log.h"

namespace kc::engine {

class AnswerHandling {
protected:
    AnswerHandling(ProtocolThreadState& state, ThreadContext& context)
        : state_(state), context_(context), log_(context.eventLog) {}

    HostDatabase* db() const { return state_.currentDatabase; }
    host::Id64 id() const { return state_.currentDatabaseId; }

    // Asks the host for the request's description (a log detail) and keeps
    // it for the lines written about the request later; null: no detail.
    const char* describe();

    // Releases the pending request to the host and clears its sends.
    void finish();

    // What the front desk must check about a request that may have been
    // carried out: a card made (KR), or keys cancelled (KD).
    const char* mayBeCarriedOut() const;

    // A record with fields, split whole: one cut short by a lack of memory
    // is passed over as unreadable, as its answer could be untrue.
    bool readable() const;

    bool isAnswer() const;

    // The received record is of this type (compared ignoring case).
    bool receivedIs(const char* type) const;

    // The next whole record of what the buffer holds (and, while
    // receiveAllowed, of what one more receive brings), in receivedFields;
    // false when nothing whole is left.
    bool nextLeftOver(bool& receiveAllowed);

    // Handles a received record with fields; true when it was the answer.
    bool handleRecord();

    void handleAnswer();

    ProtocolThreadState& state_;
    ThreadContext& context_;
    const log::EventLog& log_;

private:
    // The answer ends a request sent more than once: the keycard system may
    // have carried out every send it read, whichever of them this answers.
    void noteRepeatedSends();

    // Records that came in with the answer, already in the buffer: link
    // records are answered, and a further KA is one no send is owed.
    // Nothing more is received here.
    void takeBufferedRecords();
};

}  // namespace kc::engine
