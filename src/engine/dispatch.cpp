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
// whose sends keep meeting a broken link is still given up after this many
// of them (when RETRY allows a resend at all).
constexpr std::int32_t kMostBrokenSends = 10;

// The pause between the reads of a stop's answer wait that bring nothing.
constexpr std::int32_t kStopWaitPollMs = 10;

// The FREQ delay looks at the stop request every this many milliseconds.
constexpr std::int32_t kFreqStopTestEvery = 10;

class Turn {
public:
    Turn(ProtocolThreadState& state, ThreadContext& context)
        : s_(state), c_(context), log_(context.eventLog) {}

    void run() {
        bool wasPending = s_.pending.record != nullptr;
        if (wasPending && sendsUsedUp()) giveUp();
        chooseDatabase(wasPending);
        if (!readEntry()) return;
        if (!available()) return;

        if (s_.pending.record == nullptr && s_.answerMayBeOwed) {
            // The database keeps its turn for the first request on the new link.
            s_.databaseIndex -= 1;
            restartConnection(s_, c_);
            return;
        }
        std::int32_t answerWait = -1;
        if (s_.pending.record == nullptr) {
            if (!freqDelay()) return;
            s_.pending.record = host::fetchRequest(db(), id());
            if (s_.pending.record != nullptr && takeFetched()) answerWait = send();
        } else {
            answerWait = send();
        }
        WaitEnd end = answerLoop(answerWait);
        if (end == WaitEnd::LinkBroken && s_.pending.record != nullptr && s_.pending.sendCount > 0) {
            ++s_.pending.brokenSends;
            log_.writeEntry(log::LogWarning, text::kSendNotCounted, s_.pending.description);
        }
    }

    // At the shutdown, with a request pending: when it was sent over the
    // link that is still up, its answer is waited for up to TIMEOUT STOP
    // (with 0, only an answer already buffered or brought by one more
    // receive) and handled as in the wait. A request that stays unanswered
    // is logged as sent without an answer (its card may have been made) or
    // as never sent; the caller releases it.
    void settleAtStop() {
        if (s_.pending.record == nullptr) return;
        if (s_.pending.sendCount >= 1 && !s_.linkInitPending) {
            if (c_.parameters.timeoutStop > 0) {
                waitAtStop(c_.parameters.timeoutStop);
            } else {
                settleLeftOver();
            }
        }
        if (s_.pending.record == nullptr) return;
        if (s_.pending.sendCount >= 1) {
            log_.writeEntry(log::LogWarning, text::kSentNoAnswerBeforeStop, s_.pending.description);
            log_.writeEntry(log::LogWarning, text::kCardMayBeMade, s_.pending.description);
        } else {
            log_.writeEntry(log::LogInfo, text::kNotSentBeforeStop, s_.pending.description);
        }
    }

private:
    enum class WaitEnd { Answered, NoAnswer, LinkBroken };

    // What the buffer holds and one more receive brings; other records are
    // passed over unanswered and nothing is sent.
    void settleLeftOver() {
        bool receiveAllowed = true;
        for (;;) {
            std::int32_t n = link::readLeftOver(c_.receiveBuffer, c_.commLoader, s_.receivedRecord,
                                                kReceivedRecordCapacity, receiveAllowed);
            link::reportBrokenRecords(c_.receiveBuffer, log_);
            if (n < 1) return;
            link::parseRecord(s_.receivedFields, s_.receivedRecord, n);
            if (s_.receivedFields.empty()) continue;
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
        log_.writeEntry(log::LogInfo, text::kWaitingAtStop, s_.pending.description);
        Stopwatch started;
        started.restart();
        const std::int64_t limitMs = static_cast<std::int64_t>(seconds) * 1000;
        while (started.elapsed() <= limitMs) {
            std::int32_t n = link::readRecord(c_.receiveBuffer, c_.commLoader, c_.stopRequested,
                                              s_.receivedRecord, kReceivedRecordCapacity, seconds, &started);
            link::reportBrokenRecords(c_.receiveBuffer, log_);
            if (n < 0) return;
            if (n == 0) {
                platform::sleepMs(kStopWaitPollMs);
                continue;
            }
            link::parseRecord(s_.receivedFields, s_.receivedRecord, n);
            if (s_.receivedFields.empty()) continue;
            if (handleRecord()) return;
            if (text::equalIgnoringCase(recordTypeOf(s_.receivedFields), "LE")) return;
        }
    }

    HostDatabase* db() const { return s_.currentDatabase; }
    host::Id64 id() const { return s_.currentDatabaseId; }

    // Asks the host for the request's description (a log detail) and keeps
    // it for the lines written about the request later; null: no detail.
    const char* describe() {
        const char* detail = host::describeRequest(db(), id(), s_.pending.record, s_.messageText);
        text::copyCut(s_.pending.description, detail != nullptr ? detail : "",
                      sizeof s_.pending.description - 1);
        return detail;
    }

    void finish() {
        host::releaseRequest(db(), s_.pending.record);
        s_.pending.record = nullptr;
        s_.pending.sendCount = 0;
        s_.pending.brokenSends = 0;
    }

    // Sends the keycard system had time to answer over an unbroken link,
    // and sends that met a broken link, each against its own limit.
    bool sendsUsedUp() const {
        const std::int32_t retry = c_.parameters.retry;
        const std::int32_t counted = s_.pending.sendCount - s_.pending.brokenSends;
        return counted > retry || s_.pending.brokenSends > (retry > 0 ? kMostBrokenSends : 0);
    }

    // The keycard system may have read any of the sends and made the card,
    // and an answer to them may still come: the link is restarted before
    // the next request.
    void giveUp() {
        const char* detail = describe();
        log_.writeEntry(log::LogWarning, text::kGiveUpLog, detail);
        log_.writeEntry(log::LogWarning, text::kCardMayBeMade, detail);
        host::failRequest(db(), id(), s_.pending.record, 0, text::kGiveUpHost);
        s_.answerMayBeOwed = true;
        finish();
    }

    // A pending request keeps its database's turn.
    void chooseDatabase(bool wasPending) {
        std::int32_t next = wasPending ? s_.databaseIndex : s_.databaseIndex + 1;
        s_.databaseIndex = next < c_.table.count() ? next : 0;
    }

    bool readEntry() {
        DatabaseTable& table = c_.table;
        {
            FairLock::Guard guard(table.tableLock);
            s_.currentDatabase = table.databases[s_.databaseIndex];
            s_.currentDatabaseId = table.databaseIds[s_.databaseIndex];
        }
        if (s_.currentDatabase == nullptr) {
            log_.writeEntry(log::LogWarning, text::kDebug, text::kNoDatabase);
            return false;
        }
        return true;
    }

    // checkDatabase is asked at every visit while the database says yes, and
    // only every kRecheckIntervalMs once it said no. The host is never called
    // with the table lock held.
    bool available() {
        DatabaseTable& table = c_.table;
        const std::int32_t i = s_.databaseIndex;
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
        std::int32_t n = c_.parameters.freq / 10;
        for (std::int32_t k = 1; k <= n; ++k) {
            if (k % kFreqStopTestEvery != 0) {
                platform::sleepMs(1);
            } else if (c_.stopRequested.equals(1)) {
                return false;
            }
        }
        return !c_.stopRequested.equals(1);
    }

    // Copies a fetched request and works out its kind; refuses a type that
    // cannot be sent.
    bool takeFetched() {
        s_.pending.sendCount = 0;
        s_.pending.brokenSends = 0;
        s_.pending.description[0] = '\0';
        host::copyRequest(*s_.pending.record, s_.pending.copy);
        if (host::optionListTooLong(s_.pending.record->options)) {
            log_.writeEntry(log::LogWarning, text::kOptionListTooLong);
        }
        char type[sizeof(KeyRequest::requestType)];
        requestTypeOf(*s_.pending.record, type);
        s_.pending.kind = text::equalIgnoringCase(type, "KD") ? RequestKind::Kd : RequestKind::Kr;
        if (host::typeCodeOf(type) == 0) {
            std::snprintf(s_.messageText, sizeof s_.messageText, text::kRequestCodeFormat, type);
            refuse();
            return false;
        }
        // A host text that would end a field or the record is never sent.
        if (const char* field = fieldBreakingTheRecord(*s_.pending.record)) {
            std::snprintf(s_.messageText, sizeof s_.messageText, text::kForbiddenCharacterFormat,
                          field);
            refuse();
            return false;
        }
        return true;
    }

    // Refuses the fetched request with the reason in the message text.
    void refuse() {
        log_.writeEntry(log::LogWarning, text::kNotSupported, s_.messageText);
        host::failRequest(db(), id(), s_.pending.record, 0, s_.messageText);
        finish();
    }

    // Sends the pending request; returns the answer wait it calls for.
    std::int32_t send() {
        composeRequest(*s_.pending.record, s_.recordText);
        const char* detail = describe();
        log_.writeEntry(log::LogInfo, s_.pending.sendCount <= 0 ? text::kSending.c_str() : text::kResending.c_str(),
                        detail);
        link::sendRecord(c_.commLoader, s_.recordText, s_.frameText, sizeof s_.frameText);
        ++s_.pending.sendCount;
        return s_.pending.kind == RequestKind::Kr ? c_.parameters.timeoutKr : c_.parameters.timeout;
    }

    // The wait counts from its start and starts again in full after every
    // record with fields; stray bytes and records without fields do not
    // restart it, or a peer could keep a request waiting for ever.
    WaitEnd answerLoop(std::int32_t answerWait) {
        Stopwatch waitStarted;
        bool restartWait = true;
        for (;;) {
            if (!c_.stopRequested.isClear()) return WaitEnd::NoAnswer;
            if (restartWait) waitStarted.restart();
            restartWait = false;
            std::int32_t n = link::readRecord(c_.receiveBuffer, c_.commLoader, c_.stopRequested,
                                              s_.receivedRecord, kReceivedRecordCapacity, answerWait,
                                              &waitStarted);
            link::reportBrokenRecords(c_.receiveBuffer, log_);
            if (n < 0) return WaitEnd::LinkBroken;
            if (n == 0) return WaitEnd::NoAnswer;
            link::parseRecord(s_.receivedFields, s_.receivedRecord, n);
            if (s_.receivedFields.empty()) continue;
            if (handleRecord()) return WaitEnd::Answered;
            restartWait = true;
        }
    }

    bool isAnswer() const { return text::equalIgnoringCase(recordTypeOf(s_.receivedFields), "KA"); }

    // Handles a received record with fields; true when it was the answer.
    bool handleRecord() {
        if (isAnswer()) {
            handleAnswer();
            return true;
        }
        link::answerLinkRecord(c_.commLoader, log_, s_.linkConfirmed, recordTypeOf(s_.receivedFields));
        return false;
    }

    void handleAnswer() {
        const link::FieldList& fields = s_.receivedFields;
        if (s_.pending.record == nullptr) {
            log_.writeEntry(log::LogInfo, text::kAnswerUnknownRequest, link::fieldValue(fields, "CT"));
            return;
        }
        // An answer to one of the other sends may still come.
        if (s_.pending.sendCount > 1) s_.answerMayBeOwed = true;
        if (text::equalIgnoringCase(link::fieldValue(fields, "AS"), "OK")) {
            const char* value = link::fieldValue(fields, "$2");
            host::setAnswerValue(*s_.pending.copy.record(), value);
            std::snprintf(s_.messageText, sizeof s_.messageText, text::kAnswerOkFormat, value);
            log_.writeEntry(log::LogInfo, s_.messageText, value);
            host::completeRequest(db(), id(), s_.pending.copy.record());
        } else {
            const char* ct = link::fieldValue(fields, "CT");
            std::snprintf(s_.messageText, sizeof s_.messageText, text::kAnswerErrorFormat, ct);
            log_.writeEntry(log::LogInfo, text::kAnswerError, ct);
            host::failRequest(db(), id(), s_.pending.record, 0, s_.messageText);
            // A cancellation the keycard system refuses (no such key, say)
            // cannot succeed by asking again: the host's KD is done with.
            if (s_.pending.kind == RequestKind::Kd) {
                host::completeRequest(db(), id(), s_.pending.copy.record());
            }
        }
        finish();
    }

    ProtocolThreadState& s_;
    ThreadContext& c_;
    const log::EventLog& log_;
};

}  // namespace

void dispatchTurn(ProtocolThreadState& state, ThreadContext& context) { Turn(state, context).run(); }

void settleAtStop(ProtocolThreadState& state, ThreadContext& context) {
    Turn(state, context).settleAtStop();
}

}  // namespace kc::engine
