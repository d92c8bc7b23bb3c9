#include <gtest/gtest.h>

#include <string>

#include "console/cp1250.h"

namespace kc::console {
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

}  // namespace
}  // namespace kc::console
