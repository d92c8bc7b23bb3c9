// Every text the TCP module writes to its own log and its wire trace, in one
// list: its name in the code and the text (plain English, the same bytes in
// every code page). kMessageTexts is the table tools that read the log use.
#pragma once

#define KC_TCP_MESSAGE_TEXTS(X) \
    /* Channel. */ \
    X(kChannelName, "kc_comm_tcp") \
    /* Connection attempts (level 0). */ \
    X(kParametersMissing, "Connection attempt failed: server or port not set") \
    X(kUnknownHost, "Connection attempt failed: unknown host") \
    X(kRefused, "Connection attempt failed: refused") \
    X(kTimedOut, "Connection attempt failed: timed out") \
    X(kUnreachable, "Connection attempt failed: unreachable") \
    X(kAttemptFailed, "Connection attempt failed") \
    /* The detail of a time-out where a refusal can end an attempt so. */ \
    X(kRefusalMayTimeOut, "a refusal ends so too here: this system tries a refused connection again") \
    X(kRepeatedFailures, "Connection attempts keep failing") \
    /* The connection (level 2, a break level 1). */ \
    X(kConnected, "Connected") \
    X(kClosedByPeer, "Connection broken: closed by the peer") \
    X(kResetByPeer, "Connection broken: reset by the peer") \
    X(kReceiveFailed, "Connection broken: receive error") \
    X(kSendFailed, "Connection broken: send error") \
    X(kSendStalled, "Connection broken: the peer takes no data") \
    X(kRepeatedBreaks, "Connections keep breaking at once") \
    X(kClosedByHost, "Connection closed by the host") \
    X(kEntriesDropped, "Log entries dropped") \
    /* Wire trace. */ \
    X(kTraceStopped, "trace stopped: the day's size limit is reached") \

namespace kc::tcp::messages {

#define KC_TCP_TEXT_CONSTANT(name, literal) inline constexpr const char name[] = literal;
KC_TCP_MESSAGE_TEXTS(KC_TCP_TEXT_CONSTANT)
#undef KC_TCP_TEXT_CONSTANT

struct MessageText {
    const char* name;
    const char* text;
};
#define KC_TCP_TEXT_ROW(name, literal) MessageText{#name, literal},
inline constexpr MessageText kMessageTexts[] = {KC_TCP_MESSAGE_TEXTS(KC_TCP_TEXT_ROW)};
#undef KC_TCP_TEXT_ROW

}  // namespace kc::tcp::messages
