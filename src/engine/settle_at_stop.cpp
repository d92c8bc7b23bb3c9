// Settling the pending request at the shutdown (declared in dispatch.h).
#include "engine/answer_handling.h"
#include "engine/dispatch.h"
#include "link/read_record.h"
#include "log/messages.h"
#include "common/stopwatch.h"
#include "platform/platform.h"

namespace kc::engine {

namespace {

// The pause between the reads of a stop's answer wait that bring nothing.
constexpr std::int32_t kStopWaitPollMs = 10;

class StopSettling : private AnswerHandling {
public:
    StopSettling(ProtocolThreadState& state, ThreadContext& context) : AnswerHandling(state, context) {}

    // At the shutdown, with a request pending: when it was sent over the
    // link that is still up, its answer is waited for up to TIMEOUT STOP
    // (with 0, only an answer already buffered or brought by one more
    // receive) and handled as in the wait. A request that stays unanswered
    // is logged as sent without an answer (its card may have been made) or
    // as never sent; the caller releases it.
    void settleAtStop() {
        if (state_.pending.record == nullptr) return;
        if (state_.pending.sendCount >= 1 && !state_.linkInitPending) {
            if (context_.parameters.timeoutStop > 0) {
                waitAtStop(context_.parameters.timeoutStop);
            } else {
                settleLeftOver();
            }
        }
        if (state_.pending.record == nullptr) return;
        if (state_.pending.sendCount >= 1) {
            log_.writeEntry(log::LogWarning, text::kSentNoAnswerBeforeStop, state_.pending.description);
            log_.writeEntry(log::LogWarning, mayBeCarriedOut(), state_.pending.description);
        } else {
            log_.writeEntry(log::LogInfo, text::kNotSentBeforeStop, state_.pending.description);
        }
    }

private:
    // What the buffer holds and one more receive brings; other records are
    // passed over unanswered and nothing is sent.
    void settleLeftOver() {
        bool receiveAllowed = true;
        while (nextLeftOver(receiveAllowed)) {
            if (isAnswer()) {
                handleAnswer();
                return;
            }
        }
    }

    // The answer wait of a stop, up to its limit counted from its start:
    // link records are answered as in the wait; a receive error or the
    // keycard system's LE ends it. Each read, made with the stop request
    // set, hands out what is buffered and at most one more receive, so a
    // peer that keeps sending cannot stretch the wait past its limit.
    void waitAtStop(std::int32_t seconds) {
        log_.writeEntry(log::LogInfo, text::kWaitingAtStop, state_.pending.description);
        Stopwatch started;
        started.restart();
        const std::int64_t limitMs = static_cast<std::int64_t>(seconds) * 1000;
        while (started.elapsed() <= limitMs) {
            std::int32_t n = link::readRecord(context_.receiveBuffer, context_.commLoader,
                                              context_.stopRequested, state_.receivedRecord,
                                              kReceivedRecordCapacity, seconds, &started);
            link::reportBrokenRecords(context_.receiveBuffer, log_);
            if (n < 0) return;
            if (n == 0) {
                platform::sleepMs(kStopWaitPollMs);
                continue;
            }
            link::parseRecord(state_.receivedFields, state_.receivedRecord, n);
            if (!readable()) continue;
            if (handleRecord()) return;
            if (receivedIs("LE")) return;
        }
    }
};

}  // namespace

void settleAtStop(ProtocolThreadState& state, ThreadContext& context) {
    StopSettling(state, context).settleAtStop();
}

}  // namespace kc::engine
