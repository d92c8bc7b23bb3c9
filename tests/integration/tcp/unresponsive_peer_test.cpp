// Peers that stop answering or stop reading never hold a call of the module
// for long: the protocol makes every call under one lock that the host's
// connection query needs too.
#include <algorithm>
#include <string>

#include "comm_tcp_fixture.h"
#include "silent_peers.h"

namespace kc::test {
namespace {

using UnresponsivePeer = CommTcpTest;

// Far above what a call may take (about 100 ms), far below the seconds a
// waiting call took: holds on a loaded machine.
constexpr long long kPromptMs = 500;

TEST_F(UnresponsivePeer, SendsToAPeerThatReadsNothingEndPromptlyAndBreakTheConnection) {
    NonReadingPeer peer;
    ASSERT_NE(peer.port(), 0);
    ModuleLink link(api);
    ASSERT_EQ(link.open(peer.port()), 0);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.say(framed("LS|DA240305|TI140709|")));
    const std::string record = framed("KRN|WSVorn|KTN|RN101|DT11:00|" + std::string(8000, 'x'));
    long long longest = 0;
    int32_t result = 0;
    Clock::time_point start = Clock::now();
    // The buffers on both sides take some megabytes; then a send stalls.
    while (result >= 0 && msSince(start) < 60000) {
        Clock::time_point call = Clock::now();
        result = link.sendRaw(record);
        longest = std::max(longest, msSince(call));
    }
    EXPECT_LT(result, 0);
    EXPECT_LT(longest, kPromptMs);
    EXPECT_NE(link.check(-1), 0);
    EXPECT_NE(link.check(1), 0);
}

}  // namespace
}  // namespace kc::test
