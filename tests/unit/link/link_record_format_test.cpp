// The link records the module sends: STX, type, DA and TI fields, ETX.
#include <gtest/gtest.h>

#include <string>

#include "fixed_local_time.h"
#include "link/link_control.h"
#include "platform/platform.h"

namespace {

using kc::platform::LocalTime;

using FixedClock = kc::test::FixedLocalTime;

std::string format(const char* type) {
    char out[kc::link::kLinkRecordSize];
    // The text is built from the returned length, so the tests check that count along with the
    // bytes and need no terminator.
    int n = kc::link::formatLinkRecord(type, out);
    return std::string(out, static_cast<size_t>(n));
}

TEST(LinkRecordFormat, LaRecordIs23BytesWithDateAndTime) {
    FixedClock clock({2024, 3, 5, 14, 7, 9});
    // Month 3, day 5 and minute 7 are padded to two digits. The length is 1 + 2 + 1 + 8 + 1 + 8 +
    // 1 + 1 = 23.
    EXPECT_EQ(format("LA"), std::string("\x02LA|DA240305|TI140709|\x03"));
    EXPECT_EQ(format("LA").size(), 23u);
}

TEST(LinkRecordFormat, EveryTypeUsesTheSameLayout) {
    FixedClock clock({2099, 12, 31, 23, 59, 58});
    for (const char* type : {"LS", "LA", "LE"}) {
        EXPECT_EQ(format(type), std::string("\x02") + type + "|DA991231|TI235958|\x03") << type;
    }
}

TEST(LinkRecordFormat, FromTheYear2100TheYearTakesThreeDigits) {
    FixedClock clock({2100, 1, 2, 3, 4, 5});
    // The year is written as its distance from 2000, here 100, followed by 01 and 02, which makes
    // this record 24 bytes long.
    EXPECT_EQ(format("LE"), std::string("\x02LE|DA1000102|TI030405|\x03"));
}

}  // namespace
