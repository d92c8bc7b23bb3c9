// A stopped keycard service must read as a refusal in the TCP log, also on
// Windows, which answers a refusal by sending the SYN again for about a
// second: longer than an attempt to restore a broken connection is given.
// The scripted network plays such a system, one that can be told to report
// refusals at once and one that cannot.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "log/event_log.h"
#include "log/log_names.h"
#include "platform/platform.h"
#include "scripted_network.h"
#include "simulated_time.h"
#include "tcp_connection.h"
#include "tcp_messages.h"

namespace kc::test {
namespace {

using Answer = ScriptedNetwork::Answer;
namespace messages = tcp::messages;

constexpr int kPort = 5000;

// Today's TCP log of this process, as it stands.
std::string tcpLogText() {
    log::EventLog protocolLog(platform::executablePath());
    log::EventLog tcpLog = protocolLog.companion("kc_comm_tcp");
    char path[1024];
    if (!log::names::composeDayPath(path, sizeof path, tcpLog.directory(), tcpLog.logBaseName(),
                                    platform::localTime())) {
        return std::string();
    }
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Case {
    const char* system;
    int retryMs;    // how long the system tries a refused connection again (a little
                    // over the reconnect attempt's second on Windows)
    bool settable;  // whether it can be told to report a refusal at once
    const char* message;
    bool hedged;  // the time-out says a refusal may look so
};

TEST(RefusalWindow, AStoppedServiceReadsAsARefusalWhereverTheSystemAllowsIt) {
    const Case cases[] = {
        {"a refusal at once (Linux)", 0, true, messages::kRefused, false},
        {"Windows that takes the setting", 1200, true, messages::kRefused, false},
        {"Windows without the setting", 1200, false, messages::kTimedOut, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        const std::size_t before = tcpLogText().size();
        {
            SimulatedTime time{1000};
            ScriptedNetwork net;
            net.retryRefusals(c.retryMs, c.settable);
            tcp::Connection connection;
            connection.setParameter("TCP/IP SERVER", "127.0.0.1");
            connection.setParameter("TCP/IP PORT", std::to_string(kPort).c_str());
            net.answer(kPort, Answer::Accept);
            while (connection.open() == tcp::Connection::kStillConnecting) time.advance(100);
            ASSERT_EQ(connection.check(-1), 0);
            // The keycard service stops: its PC refuses every attempt.
            net.answer(kPort, Answer::Refuse);
            net.closeByPeer();
            for (int i = 0; i < 400; ++i) {
                EXPECT_NE(connection.check(1), 0);
                time.advance(5);
            }
            EXPECT_GE(net.attempts(kPort), 2);
        }  // the connection's end writes every line still queued
        const std::string lines = tcpLogText().substr(before);
        EXPECT_TRUE(contains(lines, std::string(c.message) + "\t")) << lines;
        EXPECT_EQ(contains(lines, messages::kRefusalMayTimeOut), c.hedged) << lines;
        if (c.message != messages::kTimedOut) {
            EXPECT_FALSE(contains(lines, messages::kTimedOut)) << lines;
        }
    }
}

// An open is given its TIMEOUT (10 s unless set): a Windows that retries a
// refusal still reports it as one within that, and a SYN lost on the way
// is still sent again, so such an attempt never asks for refusals at once.
TEST(RefusalWindow, AnOpenWithItsLongWaitKeepsTheSystemsRetransmissions) {
    SimulatedTime time{1000};
    ScriptedNetwork net;
    net.retryRefusals(1000, false);
    const std::size_t before = tcpLogText().size();
    {
        tcp::Connection connection;
        connection.setParameter("TCP/IP SERVER", "127.0.0.1");
        connection.setParameter("TCP/IP PORT", std::to_string(kPort).c_str());
        net.answer(kPort, Answer::Refuse);
        std::int64_t start = time.now();
        int32_t result = tcp::Connection::kStillConnecting;
        while ((result = connection.open()) == tcp::Connection::kStillConnecting) time.advance(100);
        EXPECT_EQ(result, tcp::Connection::kAttemptFailed);
        EXPECT_LT(time.now() - start, 2000);
        EXPECT_EQ(net.refuseAtOnceRequests(), 0);
    }
    const std::string lines = tcpLogText().substr(before);
    EXPECT_TRUE(contains(lines, std::string(messages::kRefused) + "\t")) << lines;
}

}  // namespace
}  // namespace kc::test
