#include <gtest/gtest.h>

#include "harness/cp1250.h"
#include "harness/json_text.h"

namespace kc::harness {
namespace {

struct Conversion {
    std::string input;
    std::string output;
};

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Cp1250, BytesBecomeTheirUtf8Characters) {
    const std::string r = kReplacement;
    const Conversion cases[] = {
        {"OK 101", "OK 101"},
        // "Šalje se zahtjev", "učitavanje", "briše": the module's own messages
        {"\x8A" "alje se zahtjev", "\xC5\xA0" "alje se zahtjev"},
        {"u\xE8itavanje", "u\xC4\x8Ditavanje"},
        {"bri\x9A" "e", "bri\xC5\xA1" "e"},
        {"\x80", "\xE2\x82\xAC"},          // euro sign
        {"\xA0", "\xC2\xA0"},              // no-break space
        {"\xFF", "\xCB\x99"},              // dot above
        {"\x8E\x9E", "\xC5\xBD\xC5\xBE"},  // Ž ž
        {"\xD0\xF0", "\xC4\x90\xC4\x91"},  // Đ đ
        // the five bytes the code page leaves undefined
        {"\x81\x83\x88\x90\x98", r + r + r + r + r},
    };
    for (const Conversion& c : cases) EXPECT_EQ(cp1250ToUtf8(c.input), c.output) << c.input;
}

TEST(JsonString, EscapesWhatJsonRequires) {
    const Conversion cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\bin\\kc", "\"C:\\\\bin\\\\kc\""},
        {"a\tb\nc\rd\be\ff", "\"a\\tb\\nc\\rd\\be\\ff\""},
        {std::string("\x01\x1F", 2), "\"\\u0001\\u001f\""},
        {std::string("nul\0end", 7), "\"nul\\u0000end\""},
        {"\x7F", "\"\x7F\""},
        {"/", "\"/\""},
        {"\xC5\xA0" "alje", "\"\xC5\xA0" "alje\""},   // valid UTF-8 stays
        {"\xF0\x9F\x94\x91", "\"\xF0\x9F\x94\x91\""},  // four-byte character
    };
    for (const Conversion& c : cases) EXPECT_EQ(jsonString(c.input), c.output) << c.input;
}

TEST(JsonString, InvalidUtf8BecomesReplacementCharacters) {
    const std::string r = kReplacement;
    const Conversion cases[] = {
        {"\x8A" "alje", "\"" + r + "alje\""},          // a code page 1250 byte
        {"\xC5", "\"" + r + "\""},                     // cut sequence at the end
        {"\xC0\xAF", "\"" + r + r + "\""},             // overlong form
        {"\xED\xA0\x80", "\"" + r + r + r + "\""},     // surrogate
        {"\xE2\x82", "\"" + r + r + "\""},             // three-byte sequence cut short
        {"\xF5\x80\x80\x80", "\"" + r + r + r + r + "\""},  // beyond U+10FFFF
    };
    for (const Conversion& c : cases) EXPECT_EQ(jsonString(c.input), c.output) << c.input;
}

}  // namespace
}  // namespace kc::harness
