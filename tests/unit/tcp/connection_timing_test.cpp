// The TCP module's connection on simulated time against scripted peers: how
// long each call may wait, how an attempt is carried on over calls, how
// often a broken connection is tried again, the receive wait and a stalled
// send. The loopback tests (tests/integration/tcp) show the same calls on
// real sockets.
#include <gtest/gtest.h>

#include <string>

#include "scripted_network.h"
#include "simulated_time.h"
#include "tcp_connection.h"

namespace kc::test {
namespace {

using tcp::Connection;
using Answer = ScriptedNetwork::Answer;

constexpr int kPort = 5000;

// The connection and what it runs on; at() times are simulated milliseconds.
class ConnectionTiming : public ::testing::Test {
protected:
    ConnectionTiming() {
        connection.setParameter("TCP/IP SERVER", "127.0.0.1");
        connection.setParameter("TCP/IP PORT", std::to_string(kPort).c_str());
    }

    // One call's simulated duration.
    template <typename Call>
    std::int64_t timed(Call call) {
        std::int64_t start = time.now();
        call();
        return time.now() - start;
    }

    // Opens as the protocol thread does: again every 100 ms while the
    // attempt is under way. Returns the result; *longestMs the longest call.
    int32_t openLikeTheThread(std::int64_t* longestMs = nullptr) {
        int32_t result = Connection::kStillConnecting;
        std::int64_t longest = 0;
        while (result == Connection::kStillConnecting) {
            longest = std::max(longest, timed([&] { result = connection.open(); }));
            if (result == Connection::kStillConnecting) time.advance(100);
        }
        if (longestMs != nullptr) *longestMs = longest;
        return result;
    }

    // A connection that has broken and reported it.
    void connectThenBreak() {
        net.answer(kPort, Answer::Accept);
        ASSERT_EQ(openLikeTheThread(), 0);
        net.closeByPeer();
        ASSERT_NE(connection.check(1), 0);
    }

    SimulatedTime time{1000};
    ScriptedNetwork net;
    Connection connection;
};

TEST_F(ConnectionTiming, AnOpenThatGetsNoAnswerIsCarriedOnOverShortCallsUntilItsWaitEnds) {
    net.answer(kPort, Answer::Silence);
    connection.setParameter("TIMEOUT", "2");
    std::int64_t start = time.now();
    std::int64_t longest = 0;
    EXPECT_EQ(openLikeTheThread(&longest), Connection::kAttemptFailed);
    // The whole open wait, counted over the calls; no call waits long.
    EXPECT_GE(time.now() - start, 2000);
    EXPECT_LT(time.now() - start, 2200);
    EXPECT_LE(longest, 50);
    EXPECT_EQ(net.attempts(kPort), 1);
    EXPECT_NE(connection.check(-1), 0);

    // A close ends the attempt; the next open starts a new one.
    connection.open();
    connection.close();
    EXPECT_EQ(connection.open(), Connection::kStillConnecting);
    EXPECT_EQ(net.attempts(kPort), 3);
}

TEST_F(ConnectionTiming, ARefusedOpenFailsInItsFirstCall) {
    EXPECT_EQ(connection.open(), Connection::kAttemptFailed);
    EXPECT_EQ(net.attempts(kPort), 1);
}

TEST_F(ConnectionTiming, ABrokenConnectionIsTriedAgainAtMostEveryHalfSecond) {
    connectThenBreak();
    net.answer(kPort, Answer::Refuse);
    int before = net.attempts(kPort);
    // Checks every 5 ms for three seconds: every one says broken, none waits.
    std::int64_t longest = 0;
    for (int i = 0; i < 600; ++i) {
        longest = std::max(longest, timed([&] { EXPECT_NE(connection.check(1), 0); }));
        time.advance(5);
    }
    EXPECT_EQ(longest, 0);
    // The first attempt keeps the interval after the break too: at 0.5 s,
    // then every 0.5 s.
    EXPECT_EQ(net.attempts(kPort) - before, 5);

    // The keycard system is back: the next attempt connects.
    net.answer(kPort, Answer::Accept);
    std::int64_t back = time.now();
    while (connection.check(1) != 0) time.advance(5);
    EXPECT_LE(time.now() - back, 500);
    EXPECT_EQ(connection.check(-1), 0);
    EXPECT_EQ(net.connections(), 2);
}

TEST_F(ConnectionTiming, ReconnectAttemptsThatGetNoAnswerNeverHoldACheck) {
    connectThenBreak();
    net.answer(kPort, Answer::Silence);
    connection.setParameter("TIMEOUT", "10");
    int before = net.attempts(kPort);
    std::int64_t longest = 0;
    for (int i = 0; i < 1000; ++i) {
        longest = std::max(longest, timed([&] { EXPECT_NE(connection.check(1), 0); }));
        time.advance(3);
    }
    EXPECT_EQ(longest, 0);
    // Each attempt is given a second (the open wait is longer), then the
    // next one starts: three seconds hold three of them.
    EXPECT_EQ(net.attempts(kPort) - before, 3);
}

TEST_F(ConnectionTiming, APassiveCheckNeverRestoresTheConnection) {
    connectThenBreak();
    net.answer(kPort, Answer::Accept);
    int before = net.attempts(kPort);
    for (int i = 0; i < 60; ++i) {
        EXPECT_NE(connection.check(-1), 0);
        time.advance(20);
    }
    EXPECT_EQ(net.attempts(kPort), before);
    EXPECT_EQ(connection.check(1), 0);
    EXPECT_EQ(net.attempts(kPort), before + 1);
}

TEST_F(ConnectionTiming, AClosedConnectionIsNeverRestored) {
    net.answer(kPort, Answer::Accept);
    ASSERT_EQ(openLikeTheThread(), 0);
    connection.close();
    for (int i = 0; i < 60; ++i) {
        EXPECT_NE(connection.check(1), 0);
        time.advance(20);
    }
    EXPECT_EQ(net.attempts(kPort), 1);
    EXPECT_EQ(net.orderlyCloses(), 1);
}

TEST_F(ConnectionTiming, TheReceiveWaitIsTheNegativeTimeout) {
    net.answer(kPort, Answer::Accept);
    ASSERT_EQ(openLikeTheThread(), 0);
    char buffer[64];
    struct Case {
        const char* timeout;
        std::int64_t waitMs;
    };
    // Each value set after "-400": numbers replace the wait, a positive one
    // is the open's wait instead, anything else changes nothing.
    for (const Case& c : {Case{"-400", 400}, Case{"3", 400}, Case{"", 400}, Case{"abc", 400},
                          Case{"-", 400}, Case{"-100ms", 400}, Case{"1.5", 400}, Case{"0", 0},
                          Case{"-30", 30}}) {
        SCOPED_TRACE(c.timeout);
        connection.setParameter("TIMEOUT", "-400");
        connection.setParameter("TIMEOUT", c.timeout);
        EXPECT_EQ(timed([&] { EXPECT_EQ(connection.receive(buffer, sizeof buffer), 0); }),
                  c.waitMs);
    }
}

TEST_F(ConnectionTiming, DataEndsTheReceiveWaitWhenItArrives) {
    net.answer(kPort, Answer::Accept);
    ASSERT_EQ(openLikeTheThread(), 0);
    connection.setParameter("TIMEOUT", "-30000");
    net.at(time.now() + 120, [this] { net.deliver("\x02KA|ASOK|$21|\x03"); });
    char buffer[64];
    int32_t n = 0;
    EXPECT_EQ(timed([&] { n = connection.receive(buffer, sizeof buffer); }), 120);
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "\x02KA|ASOK|$21|\x03");
}

TEST_F(ConnectionTiming, ASendThePeerDoesNotTakeEndsInItsLimitAndResetsTheConnection) {
    net.answer(kPort, Answer::Accept);
    ASSERT_EQ(openLikeTheThread(), 0);
    const std::string record = "\x02KRN|WSVorn|KTN|RN101|DT11:00|" + std::string(8000, 'x') + "\x03";
    net.takeAtMost(3 * static_cast<long long>(record.size()) + 100);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(connection.send(record.data(), static_cast<int32_t>(record.size())),
                  static_cast<int32_t>(record.size()));
    }
    // 100 ms, and 1 ms more for every 1000 bytes.
    std::int64_t limit = 100 + static_cast<std::int64_t>(record.size()) / 1000;
    EXPECT_EQ(timed([&] {
                  EXPECT_LT(connection.send(record.data(), static_cast<int32_t>(record.size())), 0);
              }),
              limit);
    EXPECT_EQ(net.abortiveCloses(), 1);
    EXPECT_NE(connection.check(-1), 0);
    EXPECT_NE(connection.check(1), 0);
}

TEST_F(ConnectionTiming, AResetIsABreakLikeAClose) {
    net.answer(kPort, Answer::Accept);
    ASSERT_EQ(openLikeTheThread(), 0);
    net.resetByPeer();
    char buffer[16];
    EXPECT_LT(connection.receive(buffer, sizeof buffer), 0);
    EXPECT_NE(connection.check(1), 0);  // the break, reported once
    EXPECT_NE(connection.check(1), 0);  // no attempt within the interval after it
    time.advance(500);
    EXPECT_EQ(connection.check(1), 0);  // restored at the next attempt
    EXPECT_EQ(net.connections(), 2);
}

}  // namespace
}  // namespace kc::test
