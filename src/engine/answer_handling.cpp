#include "engine/answer_handling.h"

#include <cstdio>

#include "link/link_control.h"
#include "link/read_record.h"
#include "log/messages.h"
#include "common/text.h"

namespace kc::engine {

namespace {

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

}  // namespace

const char* AnswerHandling::describe() {
    const char* detail = host::describeRequest(db(), id(), state_.pending.record, state_.messageText);
    text::copyCut(state_.pending.description, detail != nullptr ? detail : "",
                  sizeof state_.pending.description - 1);
    return detail;
}

void AnswerHandling::finish() {
    host::releaseRequest(db(), state_.pending.record);
    state_.pending.record = nullptr;
    state_.pending.sendCount = 0;
    state_.pending.brokenSends = 0;
}

const char* AnswerHandling::mayBeCarriedOut() const {
    return state_.pending.kind == RequestKind::Kd ? text::kKeysMayBeCancelled.c_str()
                                                  : text::kCardMayBeMade.c_str();
}

bool AnswerHandling::readable() const {
    return !state_.receivedFields.empty() && state_.receivedFields.whole();
}

bool AnswerHandling::isAnswer() const { return receivedIs("KA"); }

bool AnswerHandling::receivedIs(const char* type) const {
    return text::equalIgnoringCase(recordTypeOf(state_.receivedFields), type);
}

bool AnswerHandling::nextLeftOver(bool& receiveAllowed) {
    for (;;) {
        std::int32_t n = link::readLeftOver(context_.receiveBuffer, context_.commLoader, state_.receivedRecord,
                                            kReceivedRecordCapacity, receiveAllowed);
        link::reportBrokenRecords(context_.receiveBuffer, log_);
        if (n < 1) return false;
        link::parseRecord(state_.receivedFields, state_.receivedRecord, n);
        if (readable()) return true;
    }
}

bool AnswerHandling::handleRecord() {
    if (isAnswer()) {
        handleAnswer();
        return true;
    }
    link::answerLinkRecord(context_.commLoader, log_, state_.linkConfirmed, recordTypeOf(state_.receivedFields));
    return false;
}

void AnswerHandling::handleAnswer() {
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

void AnswerHandling::noteRepeatedSends() {
    const std::int32_t sends = state_.pending.sendCount;
    if (sends < 2) return;
    std::snprintf(state_.messageText, sizeof state_.messageText,
                  state_.pending.kind == RequestKind::Kd ? text::kCancelMayBeRepeatedFormat.c_str()
                                                         : text::kSecondCardMayExistFormat.c_str(),
                  static_cast<int>(sends));
    log_.writeEntry(log::LogWarning, state_.messageText, state_.pending.description);
}

void AnswerHandling::takeBufferedRecords() {
    bool receiveAllowed = false;
    while (nextLeftOver(receiveAllowed)) handleRecord();
}

}  // namespace kc::engine
