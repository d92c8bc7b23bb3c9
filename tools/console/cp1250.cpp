#include "console/cp1250.h"

#include <cstdint>

#include "common/cp1250.h"

namespace kc::console {
namespace {


// The small letter of each capital of the upper half, and the plain letter
// of each small accented one.
struct FoldTables {
    unsigned char small[256];
    unsigned char plain[256];
    FoldTables() {
        for (int b = 0; b < 256; ++b) small[b] = plain[b] = static_cast<unsigned char>(b);
        for (int b = 'A'; b <= 'Z'; ++b) small[b] = static_cast<unsigned char>(b + 32);
        const unsigned char pairs[][2] = {{0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E},
                                          {0x8F, 0x9F}, {0xA3, 0xB3}, {0xA5, 0xB9}, {0xAA, 0xBA},
                                          {0xAF, 0xBF}, {0xBC, 0xBE}};
        for (const auto& p : pairs) small[p[0]] = p[1];
        for (int b = 0xC0; b <= 0xDE; ++b) {
            if (b != 0xD7) small[b] = static_cast<unsigned char>(b + 0x20);
        }
        // 0xE0 to 0xFE: ŕ á â ă ä ĺ ć ç č é ę ë ě í î ď đ ń ň ó ô ő ö ÷ ř ů ú ű ü ý ţ
        const char plainOf[] = "raaaalccceeeeiiddnnoooo?ruuuuyt";
        for (int b = 0xE0; b <= 0xFE; ++b) {
            if (b != 0xF7) plain[b] = static_cast<unsigned char>(plainOf[b - 0xE0]);
        }
        const unsigned char others[][2] = {{0x9A, 's'}, {0x9C, 's'}, {0x9D, 't'}, {0x9E, 'z'},
                                           {0x9F, 'z'}, {0xB3, 'l'}, {0xB9, 'a'}, {0xBA, 's'},
                                           {0xBE, 'l'}, {0xBF, 'z'}};
        for (const auto& p : others) plain[p[0]] = p[1];
    }
};

void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

char toCp1250(std::uint32_t codePoint) { return static_cast<char>(cp1250::fromUnicode(codePoint)); }

// Decodes the UTF-8 sequence at text[i]; false when it is not one.
bool decode(const std::string& text, std::size_t& i, std::uint32_t* codePoint) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char first = byte(i);
    int length = first < 0x80 ? 1 : (first & 0xE0) == 0xC0 ? 2 : (first & 0xF0) == 0xE0 ? 3
               : (first & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t value = length == 1 ? first : first & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return false;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF) return false;  // overlong or too big
    i += length;
    *codePoint = value;
    return true;
}

}  // namespace

std::string cp1250ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        appendUtf8(out, cp1250::toUnicode(byte));
    }
    return out;
}

std::string utf8ToCp1250(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t codePoint = 0;
        if (!decode(text, i, &codePoint)) return text;
        out += toCp1250(codePoint);
    }
    return out;
}

std::string foldCp1250(const std::string& text, bool plainLetters) {
    static const FoldTables tables;
    std::string folded(text);
    for (char& c : folded) {
        unsigned char b = tables.small[static_cast<unsigned char>(c)];
        if (plainLetters) b = tables.plain[b];
        c = static_cast<char>(b);
    }
    return folded;
}

}  // namespace kc::console
