#include "room_answers.h"

#include <cstdlib>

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

bool parseLine(const std::string& line, RoomAnswer* answer, std::string* reason) {
    std::size_t at = 0;
    answer->room = utf8ToCp1250(nextWord(line, &at));
    std::string word = nextWord(line, &at);
    if (sameWord(word, "delay")) {
        std::string ms = nextWord(line, &at);
        char* end = nullptr;
        long value = std::strtol(ms.c_str(), &end, 10);
        if (ms.empty() || *end != '\0' || value < 0 || value > 3600000) {
            *reason = "delay needs milliseconds from 0 to 3600000";
            return false;
        }
        answer->delayMs = static_cast<int>(value);
        word = nextWord(line, &at);
    }
    std::string text = restOf(line, at);
    if (sameWord(word, "ok") || sameWord(word, "error")) {
        answer->kind = sameWord(word, "ok") ? RoomAnswer::Kind::Ok : RoomAnswer::Kind::Error;
        answer->hasText = !text.empty();
        answer->text = utf8ToCp1250(text);
        if (answer->kind == RoomAnswer::Kind::Ok && text.find_first_of(" \t") != std::string::npos) {
            *reason = "an ok value is one word";
            return false;
        }
        return true;
    }
    if (sameWord(word, "silent")) {
        if (!text.empty()) {
            *reason = "nothing may follow silent";
            return false;
        }
        answer->kind = RoomAnswer::Kind::Silent;
        return true;
    }
    *reason = word.empty() ? "no answer given (ok, error or silent)"
                           : "'" + shown(word) + "' is not ok, error, silent or delay";
    return false;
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

const RoomAnswer* findRoomAnswer(const std::vector<RoomAnswer>& answers, const std::string& room) {
    const RoomAnswer* fallback = nullptr;
    for (const RoomAnswer& answer : answers) {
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
