// Scripted answers per room, read from a text file (kc_simulator --answers):
// how the simulator answers the key requests of each room.
//
//   # ROOM[/TYPE] [delay MS] [ignore-first] [stray-stx] ANSWER [resend ANSWER]
//   # ANSWER: ok [VALUE] | error [TEXT] | silent
//   101      ok 4711
//   102      error Kartica je blokirana
//   103      silent
//   104      delay 5000 ok
//   105/KD   ignore-first ok
//   106      ok resend error Kartica je već izrađena
//   *        ok
//
// ROOM is the request's RN value, compared byte for byte; "*" stands for
// every room that no other line names. /TYPE limits the line to one request
// type (KRN, KRD, KRO, KD; any letter case). The first line that fits a
// request wins. A send of a record the simulator has received before (the
// same bytes) is a resend: ignore-first leaves the first send of a record
// unanswered, and resend gives the resends an answer of their own;
// stray-stx sends a lone STX after every answer (a torn record). In an
// error TEXT the word "resend" ends the text.
#pragma once

#include <string>
#include <vector>

namespace kc::sim {

struct RoomAnswer {
    enum class Kind { Ok, Error, Silent };
    std::string room;  // "*": every other room
    std::string type;  // empty: every request type
    Kind kind = Kind::Ok;
    bool hasText = false;  // ok VALUE / error TEXT given (otherwise the defaults)
    std::string text;      // code page 1250, as it goes on the wire
    int delayMs = 0;
    bool ignoreFirst = false;  // the first send of a record gets no answer
    bool strayStx = false;     // a lone STX follows every answer
    // The answer to a resend, when the line gives one.
    bool hasResend = false;
    Kind resendKind = Kind::Ok;
    bool resendHasText = false;
    std::string resendText;
};

// Reads the lines of a file's contents. '#' starts a comment where it begins
// a word; blank lines are skipped; CR LF or LF ends a line; a UTF-8 byte
// order mark is skipped. Texts written in UTF-8 are turned into code page
// 1250 with toWire (bytes that are not UTF-8 are taken as code page 1250
// already). False with the line number and the reason in *error on a line
// that says nothing the simulator understands.
bool parseRoomAnswers(const std::string& contents, std::vector<RoomAnswer>* answers,
                      std::string* error);

// The answer for a request of a type to a room: the first line naming the
// room that fits the type, else the first "*" line that fits it, else null.
const RoomAnswer* findRoomAnswer(const std::vector<RoomAnswer>& answers, const std::string& room,
                                 const std::string& type = std::string());

// The RN value of a request record's body ("KRN|WSVorn|...|RN101|..."):
// the value of the last field whose identifier is RN; empty when none.
std::string roomOfRequest(const std::string& body);

}  // namespace kc::sim
