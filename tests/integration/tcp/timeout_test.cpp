// The "TIMEOUT" parameter as the protocol thread sets it: a negative value
// is how long commReceive waits for data, 0 no wait at all.
#include <string>

#include "comm_tcp_fixture.h"

namespace kc::test {
namespace {

using Timeout = CommTcpTest;

TEST_F(Timeout, ANegativeValueIsTheReceiveWaitInMilliseconds) {
    kc::sim::Simulator& simulator = startSimulator();
    auto link = connect(simulator);
    link->set("TIMEOUT", "-150");
    Clock::time_point start = Clock::now();
    EXPECT_EQ(link->receiveOnce(), 0);
    long long elapsed = msSince(start);
    EXPECT_GE(elapsed, 140);
    EXPECT_LT(elapsed, 15000);
    // Every other value, on simulated time: tests/unit/tcp.
}

TEST_F(Timeout, ZeroReceivesWithoutWaiting) {
    kc::sim::Simulator& simulator = startSimulator();
    auto link = connect(simulator);
    link->set("TIMEOUT", "-30000");
    link->set("TIMEOUT", "0");
    Clock::time_point start = Clock::now();
    EXPECT_EQ(link->receiveOnce(), 0);
    EXPECT_LT(msSince(start), 15000);  // far below the 30 s it replaced
}

TEST_F(Timeout, DataEndsTheWaitAsSoonAsItArrives) {
    kc::sim::Simulator& simulator = startSimulator();
    auto link = connect(simulator);
    link->set("TIMEOUT", "-30000");
    ASSERT_GT(link->sendRecord("KD|WSVorn|RN101|KC1|"), 0);
    Clock::time_point start = Clock::now();
    std::string answer;
    ASSERT_TRUE(link->nextRecord(&answer, 60000));
    EXPECT_LT(msSince(start), 15000);
    EXPECT_EQ(bodyOf(answer), "KA|ASOK|$21|");
}

}  // namespace
}  // namespace kc::test
