#include "room_answers.h"

#include <cstdlib>

#include "host/request_types.h"
#include "wire_text.h"

namespace kc::sim {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated word of line from *at; empty at the end.
std::string nextWord(const std::string& line, std::size_t* at) {
    std::size_t i = *at;
    while (i < line.size() && isBlank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    *at = i;
    return line.substr(start, i - start);
}

// The rest of the line from *at, without its leading and trailing blanks.
std::string restOf(const std::string& line, std::size_t at) {
    while (at < line.size() && isBlank(line[at])) ++at;
    std::size_t end = line.size();
    while (end > at && isBlank(line[end - 1])) --end;
    return line.substr(at, end - at);
}

// A line without its comment: '#' at the start of a word begins it.
std::string withoutComment(const std::string& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || isBlank(line[i - 1]))) return line.substr(0, i);
    }
    return line;
}

// A word of the file as an error message quotes it: printable ASCII as it
// is, every other byte as \xHH (no byte of the file can reach the terminal
// as a control sequence), at most 40 bytes of it.
std::string shown(const std::string& word) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < word.size() && i < 40; ++i) {
        unsigned char c = static_cast<unsigned char>(word[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    if (word.size() > 40) out += "...";
    return out;
}

bool sameWord(const std::string& word, const char* wanted) {
    std::size_t i = 0;
    for (; i < word.size() && wanted[i] != '\0'; ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != wanted[i]) return false;
    }
    return i == word.size() && wanted[i] == '\0';
}

// One answer from *at: ok [VALUE], error [TEXT] (up to the word "resend"
// when allowResend) or silent.
bool parseAnswer(const std::string& line, std::size_t* at, bool allowResend, RoomAnswer::Kind* kind,
                 bool* hasText, std::string* text, std::string* reason) {
    std::string word = nextWord(line, at);
    if (sameWord(word, "ok")) {
        *kind = RoomAnswer::Kind::Ok;
        std::size_t next = *at;
        std::string value = nextWord(line, &next);
        if (!value.empty() && !(allowResend && sameWord(value, "resend"))) {
            *at = next;
            *hasText = true;
            *text = utf8ToCp1250(value);
        }
        return true;
    }
    if (sameWord(word, "error")) {
        *kind = RoomAnswer::Kind::Error;
        std::size_t end = line.size();
        if (allowResend) {
            std::size_t scan = *at;
            for (;;) {
                std::size_t before = scan;
                std::string w = nextWord(line, &scan);
                if (w.empty()) break;
                if (sameWord(w, "resend")) {
                    end = before;
                    break;
                }
            }
        }
        std::string rest = restOf(line.substr(0, end), *at);
        *at = end;
        *hasText = !rest.empty();
        *text = utf8ToCp1250(rest);
        return true;
    }
    if (sameWord(word, "silent")) {
        *kind = RoomAnswer::Kind::Silent;
        return true;
    }
    *reason = word.empty() ? "no answer given (ok, error or silent)"
                           : "'" + shown(word) + "' is not ok, error, silent, delay, ignore-first or stray-stx";
    return false;
}

bool parseLine(const std::string& line, RoomAnswer* answer, std::string* reason) {
    std::size_t at = 0;
    std::string room = nextWord(line, &at);
    // ROOM/TYPE names a request type; a room whose name holds a '/' not
    // followed by one stays as it is.
    std::size_t slash = room.rfind('/');
    if (slash != std::string::npos) {
        std::string type = room.substr(slash + 1);
        for (char& c : type) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        if (host::RequestType::of(type.c_str()).known() && type.find('\0') == std::string::npos) {
            answer->type = type;
            room = room.substr(0, slash);
        }
    }
    answer->room = utf8ToCp1250(room);
    for (;;) {
        std::size_t next = at;
        std::string word = nextWord(line, &next);
        if (sameWord(word, "delay")) {
            std::string ms = nextWord(line, &next);
            char* end = nullptr;
            long value = std::strtol(ms.c_str(), &end, 10);
            if (ms.empty() || *end != '\0' || value < 0 || value > 3600000) {
                *reason = "delay needs milliseconds from 0 to 3600000";
                return false;
            }
            answer->delayMs = static_cast<int>(value);
        } else if (sameWord(word, "ignore-first")) {
            answer->ignoreFirst = true;
        } else if (sameWord(word, "stray-stx")) {
            answer->strayStx = true;
        } else {
            break;
        }
        at = next;
    }
    if (!parseAnswer(line, &at, true, &answer->kind, &answer->hasText, &answer->text, reason)) {
        return false;
    }
    std::string word = nextWord(line, &at);
    if (word.empty()) return true;
    if (!sameWord(word, "resend")) {
        *reason = answer->kind == RoomAnswer::Kind::Ok ? "an ok value is one word"
                                                       : "nothing may follow silent";
        return false;
    }
    answer->hasResend = true;
    if (!parseAnswer(line, &at, false, &answer->resendKind, &answer->resendHasText,
                     &answer->resendText, reason)) {
        return false;
    }
    if (!restOf(line, at).empty()) {
        *reason = "nothing may follow the answer to a resend";
        return false;
    }
    return true;
}

}  // namespace

bool parseRoomAnswers(const std::string& contents, std::vector<RoomAnswer>* answers,
                      std::string* error) {
    std::size_t start = contents.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int number = 0;
    while (start <= contents.size()) {
        std::size_t end = contents.find('\n', start);
        if (end == std::string::npos) end = contents.size();
        std::string line = contents.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = withoutComment(line);
        if (restOf(line, 0).empty()) continue;
        RoomAnswer answer;
        std::string reason;
        if (!parseLine(line, &answer, &reason)) {
            *error = "line " + std::to_string(number) + ": " + reason;
            return false;
        }
        answers->push_back(answer);
    }
    return true;
}

const RoomAnswer* findRoomAnswer(const std::vector<RoomAnswer>& answers, const std::string& room,
                                 const std::string& type) {
    std::string upperType = type;
    for (char& c : upperType) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const RoomAnswer* fallback = nullptr;
    for (const RoomAnswer& answer : answers) {
        if (!answer.type.empty() && answer.type != upperType) continue;
        if (answer.room == room) return &answer;
        if (answer.room == "*" && fallback == nullptr) fallback = &answer;
    }
    return fallback;
}

std::string roomOfRequest(const std::string& body) {
    std::string room;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t bar = body.find('|', start);
        if (bar == std::string::npos) break;
        if (bar - start >= 2 && body.compare(start, 2, "RN") == 0) {
            room = body.substr(start + 2, bar - start - 2);
        }
        start = bar + 1;
    }
    return room;
}

}  // namespace kc::sim
