// A connection that breaks: commCheck(1) reports it once, restores the
// connection by itself when the keycard system is back, and commCheck(-1)
// answers the same without side effects.
#include <atomic>
#include <string>
#include <thread>

#include "comm_tcp_fixture.h"
#include "shifted_clock.h"
#include "tcp_connection.h"
#include "wait.h"

namespace kc::test {
namespace {

// The breaks that the module must notice, on the module as loaded by path.
using Break = CommTcpTest;

// Restoring a connection: the module's code in this process, over real
// sockets to a real simulator, on a clock that the test moves past the pause
// the module keeps between a break and its next attempt (its length and
// growth are shown on simulated time in tests/unit/tcp).
class Reconnect : public CommTcpTest {
protected:
    Reconnect() : CommTcpTest(inProcessApi()) {}

    // Once the break has been reported: whatever pause the module keeps
    // before its next attempt is over.
    void passTheReconnectPause() { clock_.advance(kc::tcp::kLongestReconnectPauseMs); }

private:
    static CommApi& inProcessApi() {
        static CommApi entryPoints = CommApi::inProcess();
        return entryPoints;
    }
    ShiftedClock clock_;
};

kc::sim::Options onPort(int port) {
    kc::sim::Options options;
    options.port = port;
    return options;
}

TEST_F(Reconnect, AServerThatGoesAndComesBackOnItsPortIsReconnected) {
    kc::sim::Simulator& first = startSimulator();
    auto link = connect(first);
    int port = first.port();
    first.stop();
    ASSERT_TRUE(link->waitBroken());
    EXPECT_NE(link->check(1), 0);

    // Until restored, sends fail (the attempts while nobody listens, and
    // their spacing, are shown on simulated time in tests/unit/tcp).
    EXPECT_LT(link->sendRecord("LS|DA240305|TI140709|"), 0);

    // The same simulator starts again, on the same port.
    ASSERT_TRUE(first.start());
    ASSERT_EQ(first.port(), port);
    passTheReconnectPause();
    ASSERT_TRUE(waitUntil([&] { return link->check(1) == 0; }));
    EXPECT_EQ(link->check(-1), 0);
    std::string ls;
    ASSERT_TRUE(link->nextRecord(&ls));
    EXPECT_TRUE(isLinkRecord(ls, "LS")) << ls;
    EXPECT_EQ(first.counters().connections, 2);
}

TEST_F(Reconnect, ABreakIsReportedOnceEvenWhenTheServerTakesTheNewConnectionAtOnce) {
    kc::sim::Options options;
    options.closeAfter = 1;
    kc::sim::Simulator& simulator = startSimulator(options);
    auto link = connect(simulator);
    ASSERT_GT(link->sendRecord("KRN|WSVorn|KTN|RN101|DT11:00|"), 0);
    std::string answer;
    ASSERT_TRUE(link->nextRecord(&answer));
    EXPECT_EQ(bodyOf(answer), "KA|ASOK|$21|");
    ASSERT_TRUE(link->waitBroken());
    // commCheck(-1) neither takes the report nor reconnects.
    for (int i = 0; i < 5; ++i) EXPECT_NE(link->check(-1), 0);
    EXPECT_NE(link->check(1), 0);
    passTheReconnectPause();
    ASSERT_TRUE(waitUntil([&] { return link->check(1) == 0; }));
    std::string ls;
    ASSERT_TRUE(link->nextRecord(&ls));
    EXPECT_TRUE(isLinkRecord(ls, "LS"));
    EXPECT_EQ(simulator.counters().connections, 2);
}

TEST_F(Reconnect, ACheckFindsAPeerThatClosedWithoutAnyReceive) {
    kc::sim::Simulator& first = startSimulator();
    auto link = connect(first);
    int port = first.port();
    EXPECT_EQ(link->check(1), 0);
    first.stop();
    kc::sim::Simulator& second = startSimulator(onPort(port));

    // commCheck(-1) sees the close but leaves the connection to commCheck(1)
    // (over a retry interval: tests/unit/tcp).
    ASSERT_TRUE(waitUntil([&] { return link->check(-1) != 0; }));
    EXPECT_EQ(second.counters().connections, 0);

    EXPECT_NE(link->check(1), 0);
    passTheReconnectPause();
    ASSERT_TRUE(waitUntil([&] { return link->check(1) == 0; }));
    EXPECT_TRUE(waitUntil([&] { return second.counters().connections == 1; }));
}

TEST_F(Break, BytesSentBeforeTheCloseAreStillReadBeforeTheBreakIsReported) {
    kc::sim::Options options;
    options.closeAfter = 1;
    kc::sim::Simulator& simulator = startSimulator(options);
    auto link = connect(simulator);
    ASSERT_GT(link->sendRecord("KD|WSVorn|RN101|KC1|"), 0);
    ASSERT_TRUE(waitUntil([&] { return simulator.counters().closedBySimulator == 1; }));
    // The answer is waiting behind the close: the connection counts as
    // usable until it has been read.
    EXPECT_EQ(link->check(1), 0);
    std::string answer;
    ASSERT_TRUE(link->nextRecord(&answer));
    EXPECT_EQ(bodyOf(answer), "KA|ASOK|$21|");
    ASSERT_TRUE(waitUntil([&] { return link->check(1) != 0; }));
}

TEST_F(Reconnect, AResetConnectionIsRestoredLikeAClosedOne) {
    kc::sim::Options options;
    options.resetAfter = 1;
    kc::sim::Simulator& simulator = startSimulator(options);
    auto link = connect(simulator);
    ASSERT_GT(link->sendRecord("KRN|WSVorn|KTN|RN101|DT11:00|"), 0);
    ASSERT_TRUE(link->waitBroken());
    EXPECT_TRUE(link->pending().empty()) << link->pending();
    EXPECT_NE(link->check(1), 0);
    passTheReconnectPause();
    ASSERT_TRUE(waitUntil([&] { return link->check(1) == 0; }));
    std::string ls;
    ASSERT_TRUE(link->nextRecord(&ls));
    EXPECT_TRUE(isLinkRecord(ls, "LS"));
    kc::sim::Counters counters = simulator.counters();
    EXPECT_EQ(counters.resetBySimulator, 1);
    EXPECT_EQ(counters.answersOk, 0);
    EXPECT_EQ(counters.connections, 2);
}

TEST_F(Break, SendingToAPeerThatVanishedFailsAndBreaksTheConnection) {
    kc::sim::Simulator& simulator = startSimulator();
    auto link = connect(simulator);
    simulator.stop();
    // The first sends may still be taken by the system; then the peer's
    // reset fails them (without a signal that would end the process).
    int32_t result = 0;
    for (int i = 0; i < 200 && result >= 0; ++i) {
        result = link->sendRecord("KRN|WSVorn|KTN|RN101|DT11:00|");
        platform::sleepMs(10);
    }
    EXPECT_LT(result, 0);
    EXPECT_NE(link->check(-1), 0);
    EXPECT_NE(link->check(1), 0);
}

TEST_F(Break, APassiveCheckDoesNotWaitForAReceiveInProgress) {
    kc::sim::Simulator& simulator = startSimulator();
    auto link = connect(simulator);
    link->set("TIMEOUT", "-60000");
    std::atomic<int32_t> received{1};
    std::thread receiver([&] { received = link->receiveOnce(); });
    // Give the receive time to start waiting; a check that waited for it
    // would take the whole minute.
    platform::sleepMs(100);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(link->check(-1), 0);
    EXPECT_LT(msSince(start), 30000);
    simulator.stop();  // ends the receive: the peer closes
    receiver.join();
    EXPECT_LT(received.load(), 0);
}

}  // namespace
}  // namespace kc::test
