// The protocol parameters that database 0 delivers at every start, in one
// list. The start reads them by it, the thread works with the numbers it
// gives (ProtocolParameters), the start's "Parametri u primjeni" line prints
// them in its order, and the guide's parameter table is its rows, word for
// word (a test holds the two together). A parameter added here is parsed,
// defaulted, logged and asked of the guide at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "log/messages.h"

namespace kc::engine {

// No upper bound: the value is taken as delivered.
inline constexpr std::int32_t kNoLimit = INT32_MAX;

// TEXT(member, name, kind, kept, sentWhenAbsent, meaning, documentedDefault)
//   A text. kModule: names the communication module, read before the
//   module is loaded and passed over afterwards; kPassedOn: handed to the
//   communication module at once, as delivered. kept: the bytes of the
//   value the parameters line (and for the server, the log's address)
//   keeps; sentWhenAbsent: handed to the communication module when a start
//   delivers none (nullptr: nothing).
// NUMBER(member, name, defaultValue, highest, atStart, limitedFormat, meaning,
//        documentedDefault)
//   A decimal number, read as atol reads it, into ProtocolParameters'
//   member. A value above highest is taken as highest and limitedFormat
//   logged (its %d the limit, its detail the value as delivered).
//   kEveryStart: a start that delivers none goes back to the default;
//   kKeptFromLastStart: it keeps the value in force.
// meaning and documentedDefault are the guide's two columns for the row.
#define KC_PROTOCOL_PARAMETERS(TEXT, NUMBER) \
    TEXT(server, "TCP/IP SERVER", kPassedOn, 80, nullptr, \
         "the keycard system's host name or address (IPv4 or IPv6); also the log's address column", \
         "empty (the TCP module cannot connect)") \
    TEXT(port, "TCP/IP PORT", kPassedOn, 255, nullptr, "the keycard system's port", \
         "empty (the TCP module cannot connect)") \
    NUMBER(timeout, "TIMEOUT", 0, kNoLimit, kEveryStart, nullptr, \
           "seconds to wait for the answer to a KD", "**0: wait without limit**") \
    NUMBER(timeoutKr, "TIMEOUT KR", 0, kNoLimit, kEveryStart, nullptr, \
           "seconds to wait for the answer to a KRN, KRD or KRO", "**0: wait without limit**") \
    NUMBER(timeoutInit, "TIMEOUT INIT", 5, kNoLimit, kEveryStart, nullptr, \
           "seconds to wait for each record of the link start", "5") \
    NUMBER(retry, "RETRY", 3, kNoLimit, kEveryStart, nullptr, \
           "resends of an unanswered request (it goes out at most RETRY + 1 times)", "3") \
    NUMBER(freq, "FREQ", 1000, kNoLimit, kKeptFromLastStart, nullptr, \
           "pause before each `fetchRequest`: FREQ / 10 sleeps of 1 ms (section 12)", \
           "1000 when the instance is created; **kept from the previous start** when a start delivers none") \
    /* A minute is plenty for any card; a stop that waits longer freezes the */ \
    /* host's call for nothing. */ \
    NUMBER(timeoutStop, "TIMEOUT STOP", 5, 60, kEveryStart, text::kTimeoutStopLimitedFormat.c_str(), \
           "seconds `protoStop` waits for the answer to a request already sent (section 9), at most 60 " \
           "(a larger value is taken as 60, and the log says so); " \
           "0: no wait, only an answer already on its way in is taken", \
           "5") \
    TEXT(abortiveClose, "ABORTIVE CLOSE", kPassedOn, 255, "0", \
         "\"1\": every close resets the connection; anything else: orderly close", "\"0\"") \
    TEXT(commDll, "COMM DLL", kModule, 255, nullptr, \
         "path of the communication module: `kc_comm_tcp.dll`, best as a full path", \
         "none: the start fails")

// The values of the numeric parameters that the thread works with, with
// their defaults. Written by protoStart before the thread is created, read by
// the thread without a lock.
struct ProtocolParameters {
#define KC_PARAMETER_NO_FIELD(...)
#define KC_PARAMETER_FIELD(member, name, defaultValue, ...) std::int32_t member = defaultValue;
    KC_PROTOCOL_PARAMETERS(KC_PARAMETER_NO_FIELD, KC_PARAMETER_FIELD)
#undef KC_PARAMETER_FIELD
#undef KC_PARAMETER_NO_FIELD
};

enum class ParameterKind { kModule, kPassedOn, kNumber };
enum class AtStart { kEveryStart, kKeptFromLastStart };

// One row a parameter, in list order.
struct ParameterRow {
    const char* name;
    ParameterKind kind;
    // Texts.
    std::size_t kept;
    const char* sentWhenAbsent;
    // Numbers.
    std::int32_t ProtocolParameters::*number;
    std::int32_t defaultValue;
    std::int32_t highest;
    AtStart atStart;
    const char* limitedFormat;
    // The guide's columns.
    const char* meaning;
    const char* documentedDefault;
};

#define KC_PARAMETER_TEXT_ROW(member, name, kind, kept, sentWhenAbsent, meaning, documentedDefault) \
    ParameterRow{name, ParameterKind::kind, kept, sentWhenAbsent, nullptr, 0, 0, AtStart::kEveryStart, nullptr, \
                 meaning, documentedDefault},
#define KC_PARAMETER_NUMBER_ROW(member, name, defaultValue, highest, atStart, limitedFormat, meaning, \
                                documentedDefault) \
    ParameterRow{name, ParameterKind::kNumber, 0, nullptr, &ProtocolParameters::member, defaultValue, \
                 highest, AtStart::atStart, limitedFormat, meaning, documentedDefault},
inline constexpr ParameterRow kProtocolParameters[] = {
    KC_PROTOCOL_PARAMETERS(KC_PARAMETER_TEXT_ROW, KC_PARAMETER_NUMBER_ROW)};
#undef KC_PARAMETER_NUMBER_ROW
#undef KC_PARAMETER_TEXT_ROW

// Each row's place in the list, by its member's name:
// kProtocolParameters[ParameterAt::server].
struct ParameterAt {
#define KC_PARAMETER_INDEX(member, ...) member,
    enum : std::size_t { KC_PROTOCOL_PARAMETERS(KC_PARAMETER_INDEX, KC_PARAMETER_INDEX) count };
#undef KC_PARAMETER_INDEX
};

inline constexpr std::size_t kParameterCount = ParameterAt::count;
static_assert(kParameterCount == sizeof kProtocolParameters / sizeof kProtocolParameters[0]);

// The row of the parameter that names the communication module.
constexpr const ParameterRow& moduleParameter() {
    for (const ParameterRow& row : kProtocolParameters) {
        if (row.kind == ParameterKind::kModule) return row;
    }
    return kProtocolParameters[0];  // not reached: the list has one
}

}  // namespace kc::engine
