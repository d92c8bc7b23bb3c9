#include "engine/dispatch.h"

#include <cstdio>
#include <cstring>

#include "engine/compose_request.h"
#include "engine/connection.h"
#include "link/link_control.h"
#include "link/read_record.h"
#include "log/messages.h"
#include "common/text.h"

namespace kc::engine {

namespace {

// The request type of a host record, read within its field.
void requestTypeOf(const KeyRequest& request, char (&type)[sizeof(KeyRequest::requestType)]) {
    std::size_t n = strnlen(request.requestType, sizeof request.requestType - 1);
    std::memcpy(type, request.requestType, n);
    type[n] = '\0';
}

// The record type of received fields, as a text of at most 2 characters.
struct RecordType {
    char text[3];
    operator const char*() const { return text; }
};
RecordType recordTypeOf(const link::FieldList& fields) {
    RecordType type;
    text::copyCut(type.text, link::recordType(fields), 2);
    return type;
}

// A send after which the link broke does not count toward RETRY; a request
// whose sends keep meeting a broken link still goes out at most this many
// times in all (RETRY + 1 when that is more), when RETRY allows a resend at
// all.
constexpr std::int32_t kMostSendsOverBrokenLinks = 10;

// The pause between the reads of a stop's answer wait that bring nothing.
constexpr std::int32_t kStopWaitPollMs = 10;

// The FREQ delay looks at the stop request every this many milliseconds.
constexpr std::int32_t kFreqStopTestEvery = 10;

class Turn {
public:
    Turn(ProtocolThreadState& state, ThreadContext& context)
        : state_(state), context_(context), log_(context.eventLog) {}

    void run() {
        bool wasPending = state_.pending.record != nullptr;
        if (wasPending && sendsUsedUp()) giveUp();
        chooseDatabase(wasPending);
        if (!readEntry()) return;
        if (!available()) {
            // Nothing goes out, but the link is read as on a turn that found
            // no request: link records are answered, and an answer that came
            // while nothing was out (a second answer to the last request)
            // marks the count as off before the next request is sent.
            answerLoop(-1);
            return;
        }

        if (state_.pending.record == nullptr && state_.answerMayBeOwed) {
            // The database keeps its turn for the first request on the new link.
            state_.databaseIndex -= 1;
            restartConnection(state_, context_);
            return;
        }
        std::int32_t answerWait = -1;
        if (state_.pending.record == nullptr) {
            if (!freqDelay()) return;
            state_.pending.record = host::fetchRequest(db(), id());
            if (state_.pending.record != nullptr && takeFetched()) answerWait = send();
        } else {
            answerWait = send();
        }
        WaitEnd end = answerLoop(answerWait);
        if (end == WaitEnd::LinkBroken && state_.pending.record != nullptr &&
            state_.pending.sendCount > 0) {
            ++state_.pending.brokenSends;
            log_.writeEntry(log::LogWarning, text::kSendNotCounted, state_.pending.description);
        }
    }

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
    enum class WaitEnd { Answered, NoAnswer, LinkBroken };

    // The next whole record of what the buffer holds (and, while
    // receiveAllowed, of what one more receive brings), in receivedFields;
    // false when nothing whole is left.
    bool nextLeftOver(bool& receiveAllowed) {
        for (;;) {
            std::int32_t n = link::readLeftOver(context_.receiveBuffer, context_.commLoader,
                                                state_.receivedRecord, kReceivedRecordCapacity,
                                                receiveAllowed);
            link::reportBrokenRecords(context_.receiveBuffer, log_);
            if (n < 1) return false;
            link::parseRecord(state_.receivedFields, state_.receivedRecord, n);
            if (readable()) return true;
        }
    }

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
            if (text::equalIgnoringCase(recordTypeOf(state_.receivedFields), "LE")) return;
        }
    }

    HostDatabase* db() const { return state_.currentDatabase; }
    host::Id64 id() const { return state_.currentDatabaseId; }

    // Asks the host for the request's description (a log detail) and keeps
    // it for the lines written about the request later; null: no detail.
    const char* describe() {
        const char* detail = host::describeRequest(db(), id(), state_.pending.record, state_.messageText);
        text::copyCut(state_.pending.description, detail != nullptr ? detail : "",
                      sizeof state_.pending.description - 1);
        return detail;
    }

    void finish() {
        host::releaseRequest(db(), state_.pending.record);
        state_.pending.record = nullptr;
        state_.pending.sendCount = 0;
        state_.pending.brokenSends = 0;
    }

    // Sends the keycard system had time to answer over an unbroken link,
    // and sends that met a broken link, each against its own limit.
    bool sendsUsedUp() const {
        const std::int32_t retry = context_.parameters.retry;
        const std::int32_t counted = state_.pending.sendCount - state_.pending.brokenSends;
        if (counted > retry) return true;
        if (retry <= 0) return state_.pending.brokenSends > 0;
        const std::int64_t retrySends = static_cast<std::int64_t>(retry) + 1;
        return state_.pending.sendCount >= (retrySends > kMostSendsOverBrokenLinks ? retrySends
                                                                                  : kMostSendsOverBrokenLinks);
    }

    // What the front desk must check about a request that may have been
    // carried out: a card made (KR), or keys cancelled (KD).
    const char* mayBeCarriedOut() const {
        return state_.pending.kind == RequestKind::Kd ? text::kKeysMayBeCancelled.c_str()
                                                      : text::kCardMayBeMade.c_str();
    }

    // The keycard system may have read any of the sends and made the card,
    // and an answer to them may still come: the link is restarted before
    // the next request.
    void giveUp() {
        const char* detail = describe();
        log_.writeEntry(log::LogWarning, text::kGiveUpLog, detail);
        log_.writeEntry(log::LogWarning, mayBeCarriedOut(), detail);
        host::failRequest(db(), id(), state_.pending.record, 0, text::kGiveUpHost);
        state_.answerMayBeOwed = true;
        finish();
    }

    // A pending request keeps its database's turn.
    void chooseDatabase(bool wasPending) {
        std::int32_t next = wasPending ? state_.databaseIndex : state_.databaseIndex + 1;
        state_.databaseIndex = next < context_.table.count() ? next : 0;
    }

    bool readEntry() {
        DatabaseTable& table = context_.table;
        {
            FairLock::Guard guard(table.tableLock);
            state_.currentDatabase = table.databases[state_.databaseIndex];
            state_.currentDatabaseId = table.databaseIds[state_.databaseIndex];
        }
        if (state_.currentDatabase == nullptr) {
            log_.writeEntry(log::LogWarning, text::kDebug, text::kNoDatabase);
            return false;
        }
        return true;
    }

    // checkDatabase is asked at every visit while the database says yes, and
    // only every kRecheckIntervalMs once it said no. The host is never called
    // with the table lock held.
    bool available() {
        DatabaseTable& table = context_.table;
        const std::int32_t i = state_.databaseIndex;
        table.tableLock.enter();
        if (table.checkDue[i] == 0 && table.checkTimers[i].elapsed() < kRecheckIntervalMs) {
            table.tableLock.leave();
            return false;
        }
        table.tableLock.leave();
        std::int32_t answer = host::checkDatabase(db());
        FairLock::Guard guard(table.tableLock);
        if (answer == 0) {
            table.checkDue[i] = 0;
            table.checkTimers[i].restart();
            return false;
        }
        table.checkDue[i] = 1;
        return true;
    }

    // freq/10 pauses of 1 ms; false when the stop request came meanwhile.
    // Every tenth pause is a test of the stop request, whose own 1 ms pause
    // takes its place, so a long delay ends early at a stop while the pacing
    // stays freq/10 ms.
    bool freqDelay() {
        std::int32_t n = context_.parameters.freq / 10;
        for (std::int32_t k = 1; k <= n; ++k) {
            if (k % kFreqStopTestEvery != 0) {
                platform::sleepMs(1);
            } else if (context_.stopRequested.equals(1)) {
                return false;
            }
        }
        return !context_.stopRequested.equals(1);
    }

    // Copies a fetched request and works out its kind; refuses a type that
    // cannot be sent.
    bool takeFetched() {
        state_.pending.sendCount = 0;
        state_.pending.brokenSends = 0;
        state_.pending.description[0] = '\0';
        char type[sizeof(KeyRequest::requestType)];
        requestTypeOf(*state_.pending.record, type);
        state_.pending.type = host::RequestType::of(type);
        state_.pending.kind = state_.pending.type.kind() == host::RecordKind::KeyDeletion ? RequestKind::Kd
                                                                                          : RequestKind::Kr;
        host::copyRequest(*state_.pending.record, state_.pending.type, state_.pending.copy);
        if (host::optionListTooLong(state_.pending.record->options)) {
            log_.writeEntry(log::LogWarning, text::kOptionListTooLong);
        }
        if (!state_.pending.type.known()) {
            std::snprintf(state_.messageText, sizeof state_.messageText, text::kRequestCodeFormat, type);
            refuse();
            return false;
        }
        // A host text that would end a field or the record is never sent.
        if (const char* field = fieldBreakingTheRecord(*state_.pending.record)) {
            std::snprintf(state_.messageText, sizeof state_.messageText, text::kForbiddenCharacterFormat,
                          field);
            refuse();
            return false;
        }
        return true;
    }

    // Refuses the fetched request with the reason in the message text.
    void refuse() {
        log_.writeEntry(log::LogWarning, text::kNotSupported, state_.messageText);
        host::failRequest(db(), id(), state_.pending.record, 0, state_.messageText);
        finish();
    }

    // Sends the pending request; returns the answer wait it calls for.
    std::int32_t send() {
        composeRequest(*state_.pending.record, state_.pending.type, state_.recordText);
        const char* detail = describe();
        log_.writeEntry(log::LogInfo,
                        state_.pending.sendCount <= 0 ? text::kSending.c_str() : text::kResending.c_str(),
                        detail);
        link::sendRecord(context_.commLoader, state_.recordText, state_.frameText,
                         sizeof state_.frameText);
        ++state_.pending.sendCount;
        return state_.pending.kind == RequestKind::Kr ? context_.parameters.timeoutKr
                                                      : context_.parameters.timeout;
    }

    // The wait counts from its start and starts again in full after every
    // record with fields; stray bytes and records without fields do not
    // restart it, or a peer could keep a request waiting for ever.
    WaitEnd answerLoop(std::int32_t answerWait) {
        Stopwatch waitStarted;
        bool restartWait = true;
        for (;;) {
            if (!context_.stopRequested.isClear()) return WaitEnd::NoAnswer;
            if (restartWait) waitStarted.restart();
            restartWait = false;
            std::int32_t n = link::readRecord(context_.receiveBuffer, context_.commLoader,
                                              context_.stopRequested, state_.receivedRecord,
                                              kReceivedRecordCapacity, answerWait, &waitStarted);
            link::reportBrokenRecords(context_.receiveBuffer, log_);
            if (n < 0) return WaitEnd::LinkBroken;
            if (n == 0) return WaitEnd::NoAnswer;
            link::parseRecord(state_.receivedFields, state_.receivedRecord, n);
            if (!readable()) continue;
            if (handleRecord()) return WaitEnd::Answered;
            restartWait = true;
        }
    }

    // A record with fields, split whole: one cut short by a lack of memory
    // is passed over as unreadable, as its answer could be untrue.
    bool readable() const { return !state_.receivedFields.empty() && state_.receivedFields.whole(); }

    bool isAnswer() const { return text::equalIgnoringCase(recordTypeOf(state_.receivedFields), "KA"); }

    // Handles a received record with fields; true when it was the answer.
    bool handleRecord() {
        if (isAnswer()) {
            handleAnswer();
            return true;
        }
        link::answerLinkRecord(context_.commLoader, log_, state_.linkConfirmed,
                               recordTypeOf(state_.receivedFields));
        return false;
    }

    void handleAnswer() {
        const link::FieldList& fields = state_.receivedFields;
        if (state_.pending.record == nullptr) {
            // No send is owed an answer: the keycard system's count and ours
            // differ, and the next answer could belong to this one's request.
            log_.writeEntry(log::LogInfo, text::kAnswerUnknownRequest, link::fieldValue(fields, "CT"));
            state_.answerMayBeOwed = true;
            return;
        }
        // An answer to one of the other sends may still come.
        if (state_.pending.sendCount > 1) state_.answerMayBeOwed = true;
        if (text::equalIgnoringCase(link::fieldValue(fields, "AS"), "OK")) {
            const char* value = link::fieldValue(fields, "$2");
            host::setAnswerValue(*state_.pending.copy.record(), value);
            std::snprintf(state_.messageText, sizeof state_.messageText, text::kAnswerOkFormat, value);
            log_.writeEntry(log::LogInfo, state_.messageText, value);
            host::completeRequest(db(), id(), state_.pending.copy.record());
        } else {
            const char* ct = link::fieldValue(fields, "CT");
            std::snprintf(state_.messageText, sizeof state_.messageText, text::kAnswerErrorFormat, ct);
            log_.writeEntry(log::LogInfo, text::kAnswerError, ct);
            host::failRequest(db(), id(), state_.pending.record, 0, state_.messageText);
            // A cancellation the keycard system refuses (no such key, say)
            // cannot succeed by asking again: the host's KD is done with.
            if (state_.pending.kind == RequestKind::Kd) {
                host::completeRequest(db(), id(), state_.pending.copy.record());
            }
        }
        noteRepeatedSends();
        finish();
        takeBufferedRecords();
    }

    // The answer ends a request sent more than once: the keycard system may
    // have carried out every send it read, whichever of them this answers.
    void noteRepeatedSends() {
        const std::int32_t sends = state_.pending.sendCount;
        if (sends < 2) return;
        std::snprintf(state_.messageText, sizeof state_.messageText,
                      state_.pending.kind == RequestKind::Kd ? text::kCancelMayBeRepeatedFormat.c_str()
                                                             : text::kSecondCardMayExistFormat.c_str(),
                      static_cast<int>(sends));
        log_.writeEntry(log::LogWarning, state_.messageText, state_.pending.description);
    }

    // Records that came in with the answer, already in the buffer: link
    // records are answered, and a further KA is one no send is owed.
    // Nothing more is received here.
    void takeBufferedRecords() {
        bool receiveAllowed = false;
        while (nextLeftOver(receiveAllowed)) handleRecord();
    }

    ProtocolThreadState& state_;
    ThreadContext& context_;
    const log::EventLog& log_;
};

}  // namespace

void dispatchTurn(ProtocolThreadState& state, ThreadContext& context) { Turn(state, context).run(); }

void settleAtStop(ProtocolThreadState& state, ThreadContext& context) {
    Turn(state, context).settleAtStop();
}

}  // namespace kc::engine
