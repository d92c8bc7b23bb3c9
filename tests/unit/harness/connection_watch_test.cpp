// The harness's remarks while the module is not connected.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness/connection_watch.h"

namespace kc::harness {
namespace {

// (time in ms, connected) looks, and the remarks they gave, each with its time.
std::vector<std::pair<int, std::string>> watch(const std::vector<std::pair<int, bool>>& looks) {
    // Every call builds its own watch, so nothing carries over from one list of looks to the next.
    ConnectionWatch w("127.0.0.1:5000", 0);
    std::vector<std::pair<int, std::string>> remarks;
    for (const auto& look : looks) {
        std::string remark = w.update(look.first, look.second);
        // An empty string means there is nothing to say; such looks leave no entry, so the result
        // counts remarks, not looks.
        if (!remark.empty()) remarks.emplace_back(look.first, remark);
    }
    return remarks;
}

TEST(ConnectionWatch, SaysSoAfterAFewSecondsWithoutAConnectionAndAgainEveryTen) {
    std::vector<std::pair<int, bool>> looks;
    // Down from the first look on: remarks fall at 3000, 13000 and 23000, and the next would be
    // due at 33000, past the last look.
    for (int t = 0; t <= 25000; t += 500) looks.emplace_back(t, false);
    auto remarks = watch(looks);
    ASSERT_EQ(remarks.size(), 3u);
    EXPECT_EQ(remarks[0].first, 3000);
    EXPECT_EQ(remarks[0].second,
              "not connected to the keycard system at 127.0.0.1:5000 for 3 s; the module keeps "
              "trying (is the keycard system or the simulator running there?)");
    EXPECT_EQ(remarks[1].first, 13000);
    EXPECT_EQ(remarks[2].first, 23000);
}

TEST(ConnectionWatch, QuietWhileConnectedOrOnlyBrieflyDown) {
    // The second outage starts at 6000 and is 2500 ms old at 8500, still under 3000; the look at
    // 9000 is connected again.
    EXPECT_TRUE(watch({{0, false}, {1000, true}, {5000, true}, {6000, false}, {8500, false},
                       {9000, true}})
                    .empty());
}

TEST(ConnectionWatch, TellsWhenTheConnectionComesUpAfterARemark) {
    // Down since 1000: at 4500 that is 3500 ms, told as 3 s, and at 7000 it is 6 s. The look at
    // 9000 opens a new outage, which counts from zero.
    auto remarks = watch({{0, true}, {1000, false}, {4500, false}, {7000, true}, {9000, false}});
    ASSERT_EQ(remarks.size(), 2u);
    EXPECT_EQ(remarks[0].first, 4500);
    EXPECT_NE(remarks[0].second.find("for 3 s"), std::string::npos);
    EXPECT_EQ(remarks[1].second, "connected to the keycard system at 127.0.0.1:5000 after 6 s");
}

}  // namespace
}  // namespace kc::harness
