// Scripted answers per room, read from a text file (kc_simulator --answers):
// how the simulator answers the key requests of each room.
//
//   # ROOM  [delay MS]  ok [VALUE] | error [TEXT] | silent
//   101     ok 4711
//   102     error Kartica je blokirana
//   103     silent
//   104     delay 5000 ok
//   *       ok
//
// ROOM is the request's RN value, compared byte for byte; "*" stands for
// every room that no other line names. The first line naming a room wins.
#pragma once

#include <string>
#include <vector>

namespace kc::sim {

struct RoomAnswer {
    enum class Kind { Ok, Error, Silent };
    std::string room;  // "*": every other room
    Kind kind = Kind::Ok;
    bool hasText = false;  // ok VALUE / error TEXT given (otherwise the defaults)
    std::string text;      // code page 1250, as it goes on the wire
    int delayMs = 0;
};

// Reads the lines of a file's contents. '#' starts a comment where it begins
// a word; blank lines are skipped; CR LF or LF ends a line; a UTF-8 byte
// order mark is skipped. Texts written in UTF-8 are turned into code page
// 1250 with toWire (bytes that are not UTF-8 are taken as code page 1250
// already). False with the line number and the reason in *error on a line
// that says nothing the simulator understands.
bool parseRoomAnswers(const std::string& contents, std::vector<RoomAnswer>* answers,
                      std::string* error);

// The answer for a room: its own line, else the "*" line, else null.
const RoomAnswer* findRoomAnswer(const std::vector<RoomAnswer>& answers, const std::string& room);

// The RN value of a request record's body ("KRN|WSVorn|...|RN101|..."):
// the value of the last field whose identifier is RN; empty when none.
std::string roomOfRequest(const std::string& body);

}  // namespace kc::sim
