/*
 * Builds the record bodies the simulator sends and reads the type of those it receives. The answer
 * builders pass their text through fieldSafe, and framed then adds the STX and ETX, so a body must
 * not carry them itself.
 */
#include "record_text.h"

#include <cstdio>

#include "platform/platform.h"

namespace kc::sim {

std::string framed(const std::string& body) { return kStx + body + kEtx; }

std::string linkRecordBody(const char* type) {
    platform::LocalTime t = platform::localTime();
    char text[64];
    // The precision in %.2s cuts a longer type to two letters; year % 100 turns 2024 into 24.
    std::snprintf(text, sizeof text, "%.2s|DA%02d%02d%02d|TI%02d%02d%02d|", type, t.year % 100,
                  t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

std::string okAnswerBody(const std::string& value) { return "KA|ASOK|$2" + fieldSafe(value) + "|"; }

std::string errorAnswerBody(const std::string& text) {
    return "KA|ASER|CT" + fieldSafe(text) + "|";
}

std::string recordType(const std::string& body) {
    std::size_t bar = body.find('|');
    if (bar == std::string::npos) return std::string();
    std::string type = body.substr(0, bar);
    for (char& c : type) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return type;
}

bool isRequestType(const std::string& type) {
    // Compares two letters only, so a type such as KRX counts as a request too.
    return type == "KD" || type.compare(0, 2, "KR") == 0;
}

std::string readable(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size() + 16);
    for (char c : bytes) {
        // Where char is signed, 0xC8 would be negative and print wrongly without this cast.
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == kStx) {
            text += "<STX>";
        } else if (c == kEtx) {
            text += "<ETX>";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "<0x%02X>", byte);
            text += code;
        } else {
            text += c;
        }
    }
    return text;
}

// "a|b" becomes "ab": the bytes are dropped, not replaced.
std::string fieldSafe(const std::string& text) {
    std::string safe;
    for (char c : text) {
        if (c != kStx && c != kEtx && c != '|' && c != '\0') safe += c;
    }
    return safe;
}

}  // namespace kc::sim
