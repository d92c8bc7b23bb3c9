#include "engine/dispatch.h"

#include <cstdio>
#include <cstring>

#include "engine/compose_request.h"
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

bool isKrType(const char* type) { return text::equalIgnoringCaseN(type, "KR", 2); }

// The FREQ delay looks at the stop request every this many milliseconds.
constexpr std::int32_t kFreqStopTestEvery = 10;

class Turn {
public:
    Turn(ProtocolThreadState& state, ThreadContext& context)
        : s_(state), c_(context), log_(context.eventLog) {}

    void run() {
        bool wasPending = s_.pendingRequest != nullptr;
        if (wasPending && s_.sendCount > c_.parameters.retry) giveUp();
        chooseDatabase(wasPending);
        if (!readEntry()) return;
        if (!available()) return;

        std::int32_t answerWait = -1;
        if (s_.pendingRequest == nullptr) {
            if (!freqDelay()) return;
            s_.pendingRequest = host::fetchRequest(db(), id());
            if (s_.pendingRequest != nullptr && take()) answerWait = send();
        } else {
            answerWait = send();
        }
        answerLoop(answerWait);
    }

    // At the shutdown: an answer to the sent request that already arrived
    // (buffered, or brought by one more receive) is handled as in the wait.
    // Other records are passed over unanswered; nothing is sent.
    void settleLeftOver() {
        if (s_.pendingRequest == nullptr || s_.sendCount < 1 || s_.linkInitPending) return;
        bool receiveLeft = true;
        for (;;) {
            std::int32_t n = link::readLeftOver(c_.receiveBuffer, c_.commLoader, s_.receivedRecord,
                                                kReceivedRecordCapacity, receiveLeft);
            if (n < 1) return;
            link::parseRecord(s_.receivedFields, s_.receivedRecord, n);
            if (s_.receivedFields.empty()) continue;
            if (isAnswer()) {
                handleAnswer();
                return;
            }
        }
    }

private:
    HostDatabase* db() const { return s_.currentDatabase; }
    host::Id64 id() const { return s_.currentDatabaseId; }

    const char* describe() {
        return host::describeRequest(db(), id(), s_.pendingRequest, s_.messageText);
    }

    void finish() {
        host::releaseRequest(db(), s_.pendingRequest);
        s_.pendingRequest = nullptr;
        s_.sendCount = 0;
    }

    void giveUp() {
        const char* detail = describe();
        log_.writeEntry(log::LogWarning, text::kGiveUpLog, detail);
        host::failRequest(db(), id(), s_.pendingRequest, 0, text::kGiveUpHost);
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

    // Copies a fetched request; refuses a type that cannot be sent.
    bool take() {
        s_.sendCount = 0;
        host::copyRequest(*s_.pendingRequest, s_.requestCopy);
        if (host::optionListTooLong(s_.pendingRequest->options)) {
            log_.writeEntry(log::LogWarning, text::kOptionListTooLong);
        }
        char type[sizeof(KeyRequest::requestType)];
        requestTypeOf(*s_.pendingRequest, type);
        if (host::typeCodeOf(type) == 0) {
            std::snprintf(s_.messageText, sizeof s_.messageText, text::kRequestCodeFormat, type);
            refuse();
            return false;
        }
        // A host text that would end a field or the record is never sent.
        if (const char* field = fieldBreakingTheRecord(*s_.pendingRequest)) {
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
        host::failRequest(db(), id(), s_.pendingRequest, 0, s_.messageText);
        finish();
    }

    // Sends the pending request; returns the answer wait it calls for.
    std::int32_t send() {
        composeRequest(*s_.pendingRequest, s_.recordText);
        const char* detail = describe();
        log_.writeEntry(log::LogInfo, s_.sendCount <= 0 ? text::kSending.c_str() : text::kResending.c_str(),
                        detail);
        link::sendRecord(c_.commLoader, s_.recordText, s_.frameText, sizeof s_.frameText);
        ++s_.sendCount;
        char type[sizeof(KeyRequest::requestType)];
        requestTypeOf(*s_.pendingRequest, type);
        return isKrType(type) ? c_.parameters.timeoutKr : c_.parameters.timeout;
    }

    // The wait counts from its start and starts again in full after every
    // record with fields; stray bytes and records without fields do not
    // restart it, or a peer could keep a request waiting for ever.
    void answerLoop(std::int32_t answerWait) {
        Stopwatch waitStarted;
        bool restartWait = true;
        for (;;) {
            if (!c_.stopRequested.isClear()) return;
            if (restartWait) waitStarted.restart();
            restartWait = false;
            std::int32_t n = link::readRecord(c_.receiveBuffer, c_.commLoader, c_.stopRequested,
                                              s_.receivedRecord, kReceivedRecordCapacity, answerWait,
                                              &waitStarted);
            if (n < 1) return;
            link::parseRecord(s_.receivedFields, s_.receivedRecord, n);
            if (s_.receivedFields.empty()) continue;
            if (takeRecord()) return;
            restartWait = true;
        }
    }

    bool isAnswer() const { return text::equalIgnoringCase(recordTypeOf(s_.receivedFields), "KA"); }

    // Handles a received record with fields; true when it was the answer.
    bool takeRecord() {
        if (isAnswer()) {
            handleAnswer();
            return true;
        }
        link::answerLinkRecord(c_.commLoader, log_, s_.linkConfirmed, recordTypeOf(s_.receivedFields));
        return false;
    }

    void handleAnswer() {
        const link::FieldList& fields = s_.receivedFields;
        if (s_.pendingRequest == nullptr) {
            log_.writeEntry(log::LogInfo, text::kAnswerUnknownRequest, link::fieldValue(fields, "CT"));
            return;
        }
        if (text::equalIgnoringCase(link::fieldValue(fields, "AS"), "OK")) {
            const char* value = link::fieldValue(fields, "$2");
            host::setAnswerValue(*s_.requestCopy.record(), value);
            std::snprintf(s_.messageText, sizeof s_.messageText, text::kAnswerOkFormat, value);
            log_.writeEntry(log::LogInfo, s_.messageText, value);
            host::completeRequest(db(), id(), s_.requestCopy.record());
        } else {
            const char* ct = link::fieldValue(fields, "CT");
            std::snprintf(s_.messageText, sizeof s_.messageText, text::kAnswerErrorFormat, ct);
            log_.writeEntry(log::LogInfo, text::kAnswerError, ct);
            host::failRequest(db(), id(), s_.pendingRequest, 0, s_.messageText);
            char type[sizeof(KeyRequest::requestType)];
            requestTypeOf(*s_.pendingRequest, type);
            if (text::equalIgnoringCase(type, "KD")) {
                host::completeRequest(db(), id(), s_.requestCopy.record());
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

void settleLeftOverAnswer(ProtocolThreadState& state, ThreadContext& context) {
    Turn(state, context).settleLeftOver();
}

}  // namespace kc::engine
