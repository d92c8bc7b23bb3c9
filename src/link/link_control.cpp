#include "link/link_control.h"

#include <cstdio>

#include "link/read_record.h"
#include "link/record_fields.h"
#include "log/messages.h"
#include "platform/platform.h"
#include "common/text.h"

namespace kc::link {

namespace {

constexpr std::int32_t kHandshakeCapacity = 4096;

bool isType(const char* type, const char* wanted) { return text::equalIgnoringCase(type, wanted); }

// What came in with the LA that ended the link start belongs to the link
// start: a KA there answers nothing sent on this link and is not left for
// the first request to take. Link records are answered as once the link is
// up. Only buffered bytes are read; a record begun stays buffered.
bool takeRestOfLinkStart(LinkChannel& channel, char* record, std::int32_t capacity,
                         FieldList& fields) {
    bool linkConfirmed = true;
    bool receiveAllowed = false;
    for (;;) {
        std::int32_t n = readLeftOver(channel.receiveBuffer, channel.commLoader, record, capacity,
                                      receiveAllowed);
        if (n < 1) return linkConfirmed;
        parseRecord(fields, record, n);
        if (fields.empty() || !hasFieldsBesidesType(fields)) continue;
        char type[3];
        text::copyCut(type, recordType(fields), 2);
        if (isType(type, "KA")) {
            channel.eventLog.writeEntry(log::LogInfo, text::kNotAllowedDuringInit, type);
        } else {
            answerLinkRecord(channel.commLoader, channel.eventLog, linkConfirmed, type);
        }
    }
}

// The body of a link record: the type, then DA and TI of the local time now.
void formatLinkBody(const char* type, char* body, std::size_t size) {
    platform::LocalTime now = platform::localTime();
    std::snprintf(body, size, "%s|DA%02d%02d%02d|TI%02d%02d%02d|", type, now.year - 2000,
                  now.month, now.day, now.hour, now.minute, now.second);
}

}  // namespace

int formatLinkRecord(const char* type, char* out) {
    char body[kLinkRecordSize];
    formatLinkBody(type, body, sizeof body);
    return frameRecord(body, out, kLinkRecordSize);
}

void sendLinkRecord(comm::CommLoader& loader, const char* type) {
    char record[kLinkRecordSize];
    int length = formatLinkRecord(type, record);
    loader.commSend(record, length);
}

bool initialiseLink(LinkChannel& channel, std::int32_t timeoutInitSeconds) {
    const log::EventLog& log = channel.eventLog;
    bool lsAnswered = false;
    char record[kHandshakeCapacity];
    FieldList fields;
    for (;;) {
        std::int32_t n = readRecord(channel.receiveBuffer, channel.commLoader, channel.stopRequested,
                                    record, kHandshakeCapacity, timeoutInitSeconds);
        if (n <= 0) return false;
        if (!channel.stopRequested.isClear()) return false;
        if (channel.commLoader.commCheck(1) != 0) {
            log.writeEntry(log::LogWarning, text::kPeerBrokeLink);
            return false;
        }
        parseRecord(fields, record, n);
        // A record without fields, or with its type alone, plays no part.
        if (fields.empty() || !hasFieldsBesidesType(fields)) continue;
        char type[3];
        text::copyCut(type, recordType(fields), 2);

        if (!lsAnswered) {
            if (!isType(type, "LS")) continue;
            log.writeEntry(log::LogInfo, text::kGotLsSentLs);
            sendLinkRecord(channel.commLoader, "LS");
            lsAnswered = true;
        }
        if (isType(type, "LS")) {
            log.writeEntry(log::LogInfo, text::kGotLsSentLa);
            sendLinkRecord(channel.commLoader, "LA");
        } else if (isType(type, "LE")) {
            log.writeEntry(log::LogInfo, text::kGotLeSentLe);
            sendLinkRecord(channel.commLoader, "LE");
            return false;
        } else if (isType(type, "LA")) {
            log.writeEntry(log::LogInfo, text::kGotLaSentLa);
            sendLinkRecord(channel.commLoader, "LA");
            return takeRestOfLinkStart(channel, record, kHandshakeCapacity, fields);
        } else if (isType(type, "LD")) {
            log.writeEntry(log::LogInfo, text::kGotLd);
        } else if (isType(type, "LR")) {
            log.writeEntry(log::LogInfo, text::kGotLr);
        } else {
            log.writeEntry(log::LogInfo, text::kNotAllowedDuringInit, type);
        }
    }
}

void answerLinkRecord(comm::CommLoader& loader, const log::EventLog& log, bool& linkConfirmed,
                      const char* type) {
    if (isType(type, "LS")) {
        if (linkConfirmed) {
            log.writeEntry(log::LogInfo, text::kGotLsSentLs);
            sendLinkRecord(loader, "LS");
        } else {
            log.writeEntry(log::LogInfo, text::kGotLsSentLa);
            sendLinkRecord(loader, "LA");
        }
    } else if (isType(type, "LR")) {
        log.writeEntry(log::LogInfo, text::kGotLr);
    } else if (isType(type, "LD")) {
        log.writeEntry(log::LogInfo, text::kGotLd);
    } else if (isType(type, "LA")) {
        log.writeEntry(log::LogInfo, text::kGotLaSentLa);
        sendLinkRecord(loader, "LA");
        linkConfirmed = true;
    } else if (isType(type, "LE")) {
        log.writeEntry(log::LogInfo, text::kGotLeSentLe);
        sendLinkRecord(loader, "LE");
        linkConfirmed = false;
    } else {
        log.writeEntry(log::LogInfo, text::kUnknownRecord, type);
    }
}

}  // namespace kc::link
