// Serving one request per turn (declared in dispatch.h).
#include "engine/dispatch.h"

#include <cstdio>
#include <cstring>

#include "engine/answer_handling.h"
#include "engine/compose_request.h"
#include "engine/connection.h"
#include "link/read_record.h"
#include "link/record_frame.h"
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

// A send after which the link broke does not count toward RETRY; a request
// whose sends keep meeting a broken link still goes out at most this many
// times in all (RETRY + 1 when that is more), when RETRY allows a resend at
// all.
constexpr std::int32_t kMostSendsOverBrokenLinks = 10;

// The FREQ delay looks at the stop request every this many milliseconds.
constexpr std::int32_t kFreqStopTestEvery = 10;

class Turn : private AnswerHandling {
public:
    Turn(ProtocolThreadState& state, ThreadContext& context) : AnswerHandling(state, context) {}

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

private:
    enum class WaitEnd { Answered, NoAnswer, LinkBroken };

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
};

}  // namespace

void dispatchTurn(ProtocolThreadState& state, ThreadContext& context) { Turn(state, context).run(); }

}  // namespace kc::engine
