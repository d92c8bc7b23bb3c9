/*
 * Escapes text for use inside a JSON string and replaces bytes that are not valid UTF-8, so the
 * result is valid even when the input is not. escapedText handles ASCII itself and asks
 * validSequenceLength about every other byte; jsonString adds the quotes.
 */
#include "harness/json_text.h"

#include <cstdio>

namespace kc::harness {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when none starts
// there (stray continuation byte, overlong form, surrogate, cut sequence).
std::size_t validSequenceLength(const std::string& s, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = at(i);
    std::size_t length;
    // Some leads narrow the second byte: E0 and F0 to shut out overlong forms, ED surrogates, F4
    // values above U+10FFFF. ED A0 80 would be U+D800, so it is refused.
    unsigned char min2 = 0x80, max2 = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) min2 = 0xA0;
        if (lead == 0xED) max2 = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) min2 = 0x90;
        if (lead == 0xF4) max2 = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads below, which would otherwise run past the end of a cut sequence.
    if (i + length > s.size()) return 0;
    if (at(i + 1) < min2 || at(i + 1) > max2) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string jsonString(const std::string& utf8) { return "\"" + escapedText(utf8) + "\""; }

std::string escapedText(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20) {
                        char escaped[8];
                        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                        out += escaped;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        std::size_t length = validSequenceLength(utf8, i);
        if (length == 0) {
            // One U+FFFD for each bad byte, then a single step on, so valid text behind it
            // survives. A text ending in E2 82 gets two.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(utf8, i, length);
            i += length;
        }
    }
    return out;
}

}  // namespace kc::harness
