// Every text the TCP module writes to its own log and its wire trace, in one
// list: its name in the code, the text (plain English, the same bytes in
// every code page) and what it tells a reader (log/text_kind.h).
// kMessageTexts is the table tools that read the log use.
#pragma once

#include "log/text_kind.h"

#define KC_TCP_MESSAGE_TEXTS(X) \
    /* Channel. */ \
    X(kChannelName, "kc_comm_tcp", Routine) \
    /* Connection attempts (level 0). */ \
    X(kParametersMissing, "Connection attempt failed: server or port not set", Trouble) \
    X(kUnknownHost, "Connection attempt failed: unknown host", Trouble) \
    X(kRefused, "Connection attempt failed: refused", Trouble) \
    X(kTimedOut, "Connection attempt failed: timed out", Trouble) \
    X(kUnreachable, "Connection attempt failed: unreachable", Trouble) \
    X(kAttemptFailed, "Connection attempt failed", Trouble) \
    /* The detail of a time-out where a refusal can end an attempt so. */ \
    X(kRefusalMayTimeOut, "a refusal ends so too here: this system tries a refused connection again", Routine) \
    X(kRepeatedFailures, "Connection attempts keep failing", Trouble) \
    /* The connection (level 2, a break level 1). */ \
    X(kConnected, "Connected", Link) \
    X(kClosedByPeer, "Connection broken: closed by the peer", LinkLost) \
    X(kResetByPeer, "Connection broken: reset by the peer", LinkLost) \
    X(kReceiveFailed, "Connection broken: receive error", LinkLost) \
    X(kSendFailed, "Connection broken: send error", LinkLost) \
    X(kSendStalled, "Connection broken: the peer takes no data", LinkLost) \
    X(kRepeatedBreaks, "Connections keep breaking at once", Trouble) \
    X(kClosedByHost, "Connection closed by the host", Link) \
    X(kEntriesDropped, "Log entries dropped", Trouble) \
    /* Wire trace. */ \
    X(kTraceStopped, "trace stopped: the day's size limit is reached", Trouble) \

namespace kc::tcp::messages {

#define KC_TCP_TEXT_CONSTANT(name, literal, kind) inline constexpr const char name[] = literal;
KC_TCP_MESSAGE_TEXTS(KC_TCP_TEXT_CONSTANT)
#undef KC_TCP_TEXT_CONSTANT

struct MessageText {
    const char* name;
    const char* text;
    text::TextKind kind;
};
#define KC_TCP_TEXT_ROW(name, literal, kind) MessageText{#name, literal, text::TextKind::kind},
inline constexpr MessageText kMessageTexts[] = {KC_TCP_MESSAGE_TEXTS(KC_TCP_TEXT_ROW)};
#undef KC_TCP_TEXT_ROW

}  // namespace kc::tcp::messages
