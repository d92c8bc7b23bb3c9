// The harness's request file: one key request per line, written by hand.
//
//   # comment; blank lines are ignored
//   KRN room=101 keys=2 arrival=2024-12-19 departure=2024-12-21T11:00 options=1,3
//   KD  room=101 keys=1 expect=failed
//
// The first word is the request type: KRN, KRD, KRO (key requests) or KD (key
// deletion), in any letter case (kept as written). Then field=value words:
//   room=TEXT          required; up to 128 printable ASCII characters, no "|"
//   keys=N             1 to 99; default 1
//   arrival=DATE       YYYY-MM-DD; key requests only
//   departure=DATE[THH:MM]  key requests only; the time defaults to 00:00
//   options=N[,N...]   chosen key options, numbers 1 to 20; key requests only
//   expect=OUTCOME     completed (default) or failed
// A "#" word starts a comment that runs to the end of the line.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace kc::harness {

enum class Outcome { Completed, Failed };

struct CalendarDate {
    int year = 0;   // e.g. 2024
    int month = 0;  // 1..12
    int day = 0;    // 1..31
};

struct RequestSpec {
    int line = 0;
    std::string type;  // as written
    std::string room;
    std::string keys = "1";
    std::optional<CalendarDate> arrival;
    std::optional<CalendarDate> departure;
    int departureHour = 0;
    int departureMinute = 0;
    std::vector<int> options;  // chosen option numbers, in the order written
    Outcome expected = Outcome::Completed;

    bool isKeyDeletion() const;  // type KD
};

struct LineError {
    int line = 0;
    std::string message;
};

// One line: a request, an error, or neither (blank line or comment).
struct ParsedLine {
    std::optional<RequestSpec> request;
    std::optional<std::string> error;
};

constexpr std::size_t kMaxLineLength = 1024;
constexpr std::size_t kMaxRoomLength = 128;

ParsedLine parseRequestLine(const std::string& text, int lineNumber);

struct RequestFile {
    std::vector<RequestSpec> requests;
    std::vector<LineError> errors;
};

// Every line of the stream; lines are numbered from 1. A UTF-8 byte order
// mark at the start and CR line ends are accepted.
RequestFile parseRequestText(std::istream& in);

}  // namespace kc::harness
