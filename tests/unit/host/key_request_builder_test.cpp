// The test builder lays out requests as a host does; every later test relies
// on it, so its lists and ownership are checked here once.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "key_request_builder.h"

namespace {

using kc::test::HostRequest;
using kc::test::RequestBuilder;

// Each call that adds an option, nullOption included, appends one node, so the list keeps the
// order of the calls.
TEST(KeyRequestBuilder, BuildsTheHostsRecordAndList) {
    HostRequest host = RequestBuilder("KRO")
                           .room("101")
                           .keys("123")
                           .arrival(2024, 12, 19)
                           .departure(2024, 12, 21, 11, 5)
                           .options({{1, true}, {2, false}})
                           .nullOption()
                           .rawOption(" 7", 3)
                           .build();
    const KeyRequest& r = *host.request();
    EXPECT_STREQ(r.requestType, "KRO");
    EXPECT_STREQ(r.roomNumber, "101");
    // The field has three bytes, so "123" keeps two characters and the terminator.
    EXPECT_STREQ(r.keyCount, "12") << "cut to the field";
    // The time members count years from 1900 and months from 0: 2024 becomes 124 and December
    // becomes 11.
    EXPECT_EQ(r.arrival.tm_year, 124);
    EXPECT_EQ(r.arrival.tm_mon, 11);
    EXPECT_EQ(r.arrival.tm_mday, 19);
    EXPECT_EQ(r.departure.tm_hour, 11);
    EXPECT_EQ(r.departure.tm_min, 5);

    EXPECT_EQ(kc::test::optionNumbers(r.options),
              (std::vector<std::string>{"1", "2", "(null)", " 7"}));
    // A node without an option reads as -1, and the raw byte 3 is kept rather than turned into 1.
    EXPECT_EQ(kc::test::selectedBytes(r.options), (std::vector<int>{1, 0, -1, 3}));
    EXPECT_TRUE(kc::test::wellLinked(r.options));
    ASSERT_EQ(host.nodes().size(), 4u);
    EXPECT_EQ(host.nodes().front(), r.options);
    EXPECT_EQ(host.nodes().back()->next, nullptr);
    EXPECT_EQ(host.optionAt(2), nullptr);

    // Moving keeps every address the module may hold.
    const KeyRequest* record = host.request();
    // The bytes are taken before the move, because host may not be read as a request afterwards.
    const std::vector<unsigned char> before = host.snapshot();
    HostRequest moved = std::move(host);
    EXPECT_EQ(moved.request(), record);
    EXPECT_EQ(moved.snapshot(), before);

    // An option added after the build goes to the end, and the links must hold in both directions.
    moved.addOption(9, true);
    EXPECT_EQ(kc::test::optionNumbers(moved->options).back(), "9");
    EXPECT_TRUE(kc::test::wellLinked(moved->options));
}

TEST(KeyRequestBuilder, WithoutOptionsTheListIsNull) {
    HostRequest host = RequestBuilder("KD").build();
    EXPECT_EQ(host->options, nullptr);
    EXPECT_TRUE(host.nodes().empty());
}

}  // namespace
