#include <gtest/gtest.h>

#include "harness/json_text.h"

namespace kc::harness {
namespace {

// Both sides are std::string because a row may hold a zero byte, at which a plain C string would
// end.
struct Conversion {
    std::string input;
    std::string output;
};

const std::string kReplacement = "\xEF\xBF\xBD";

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
        {"\xE2\x82", "\"" + r + "\""},                 // three-byte sequence cut short: one
        {"\xE2\x82" "a", "\"" + r + "a\""},            // the same before a character
        {"\xF5\x80\x80\x80", "\"" + r + r + r + r + "\""},  // beyond U+10FFFF
    };
    for (const Conversion& c : cases) EXPECT_EQ(jsonString(c.input), c.output) << c.input;
}

}  // namespace
}  // namespace kc::harness
