// TextBuffer puts texts together exactly as snprintf would: the same bytes,
// the same cut when the buffer is too small, the same length.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "common/text_buffer.h"

namespace {

using kc::text::TextBuffer;

// Pairs such as 9 and 10 or 99 and 100 sit on either side of a new digit. LLONG_MIN is the hard
// one: its magnitude does not fit a long long, so simply negating it would overflow.
const long long kValues[] = {0,  1,   -1,   7,    -7,        9,          10,        -10,
                             99, 100, -100, 2024, -2024,     123456789,  -99999999, INT_MAX,
                             INT_MIN, LLONG_MAX, LLONG_MIN, LLONG_MIN + 1};

TEST(TextBuffer, DecimalsMatchPrintfWithZeroPadding) {
    for (long long value : kValues) {
        // The longest value, LLONG_MIN, takes 20 characters, so the widths run from no padding to
        // much padding, and 60 plus the terminator still fits 64 bytes. The sign counts toward the
        // width: -7 at width 4 is "-007".
        for (int width = 0; width <= 60; ++width) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%0*lld", width, value);
            char got[64];
            TextBuffer text(got, sizeof got);
            text.appendDecimal(value, width);
            EXPECT_STREQ(got, expected) << "value " << value << " width " << width;
            EXPECT_EQ(text.length(), std::string(expected).size());
        }
    }
}

TEST(TextBuffer, CutsAndCountsAsSnprintfDoes) {
    // The full text "abc|-042.tail text" has 18 characters, so size 18 still cuts the last one and
    // 19 is the first that fits. Size 1 has room for the terminator alone.
    for (std::size_t size = 1; size <= 24; ++size) {
        std::vector<char> expected(size, 'x');
        int full = std::snprintf(expected.data(), size, "%s%c%04d.%s", "abc", '|', -42, "tail text");
        std::vector<char> got(size, 'y');
        TextBuffer text(got.data(), size);
        text.append("abc");
        text.append('|');
        text.appendDecimal(-42, 4);
        text.append('.');
        text.append("tail text", 9);
        EXPECT_STREQ(got.data(), expected.data()) << "size " << size;
        EXPECT_EQ(text.length(), static_cast<std::size_t>(full));
        EXPECT_EQ(text.fits(), static_cast<std::size_t>(full) < size);
    }
}

TEST(TextBuffer, NullTextIsEmptyAndCountedPartsStopAtTheirCount) {
    char got[16];
    TextBuffer text(got, sizeof got);
    text.append(static_cast<const char*>(nullptr));
    text.append("abcdef", 3);
    EXPECT_STREQ(got, "abc");
    EXPECT_EQ(text.length(), 3u);
}

// Every byte value once: below 0x20 as \xHH in uppercase hex, the rest as is.
TEST(TextBuffer, VisibleTextShowsEveryByteBelowTheBlankAsHex) {
    std::string all;
    std::string expected;
    // Starts at 1 because a zero byte would end the C string handed to appendVisible.
    for (int b = 1; b < 256; ++b) {
        all += static_cast<char>(b);
        if (b < 0x20) {
            char shown[8];
            std::snprintf(shown, sizeof shown, "\\x%02X", b);
            expected += shown;
        } else {
            expected += static_cast<char>(b);
        }
    }
    // Ample for the whole text: 31 bytes shown with four characters each and 224 shown as they are
    // make 348.
    std::vector<char> got(2048);
    TextBuffer text(got.data(), got.size());
    text.appendVisible(all.c_str());
    text.appendVisible(nullptr);
    EXPECT_EQ(std::string(got.data()), expected);
    EXPECT_EQ(text.length(), expected.size());
}

TEST(TextBuffer, VisibleTextIsCutAndCountedAsAnyText) {
    for (std::size_t size = 1; size <= 12; ++size) {
        std::vector<char> got(size);
        TextBuffer text(got.data(), size);
        text.appendVisible("a\r\nb");
        const std::string whole = "a\\x0D\\x0Ab";
        // The whole text has 10 characters, and the cut may fall inside an escape: size 4 leaves
        // "a\x". From size 11 on nothing is cut.
        EXPECT_EQ(std::string(got.data()), whole.substr(0, size - 1)) << "size " << size;
        EXPECT_EQ(text.length(), whole.size());
    }
}

}  // namespace
