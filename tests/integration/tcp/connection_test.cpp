// Opening, closing and using a connection of kc_comm_tcp, the calls that
// must fail without harm, and the parameters that steer them.
#include <atomic>
#include <string>
#include <thread>

#include "comm_tcp_fixture.h"
#include "silent_peers.h"
#include "net/socket.h"
#include "wait.h"

namespace kc::test {
namespace {

using Connection = CommTcpTest;

TEST_F(Connection, ParametersThatCannotOpenAConnectionFailTheOpen) {
    kc::sim::Simulator& simulator = startSimulator();
    const std::string port = std::to_string(simulator.port());
    struct Case {
        const char* server;
        std::string port;
    };
    // Each row spoils one value and keeps the other good, so the failure can be pinned on it.
    // 65536 is one past the largest port, and "80x" would pass as 80 if the digits were read and
    // the rest dropped.
    const Case cases[] = {
        {"", port},          {"127.0.0.1", ""},      {"127.0.0.1", "0"},
        {"127.0.0.1", "65536"}, {"127.0.0.1", "abc"}, {"127.0.0.1", "80x"},
        {"127.0.0.1", "-5"},
    };
    for (const Case& c : cases) {
        ModuleLink link(api);
        link.set("TCP/IP SERVER", c.server);
        link.set("TCP/IP PORT", c.port);
        // The open goes straight through the entry point because ModuleLink::open would put its
        // own server and port over the values under test.
        EXPECT_NE(api.open(link.handle(), 0), 0) << "'" << c.server << "' '" << c.port << "'";
        EXPECT_NE(link.check(-1), 0);
    }
    EXPECT_EQ(simulator.counters().connections, 0);
}

TEST_F(Connection, AHostNameAndBlanksAroundValuesAreAccepted) {
    kc::sim::Simulator& simulator = startSimulator();
    ModuleLink link(api);
    link.set("TCP/IP SERVER", " localhost ");
    link.set("TCP/IP PORT", " " + std::to_string(simulator.port()) + " ");
    link.set("COMM DLL", "ignored.dll");  // not a parameter of this module
    ASSERT_EQ(api.open(link.handle(), 12345), 0);
    std::string ls;
    ASSERT_TRUE(link.nextRecord(&ls));
    EXPECT_TRUE(isLinkRecord(ls, "LS")) << ls;
    EXPECT_EQ(link.check(1), 0);
    EXPECT_EQ(link.check(-1), 0);
}

TEST_F(Connection, AClosedPortFailsTheOpenAtOnce) {
    int port = closedPort();
    // Port 0 already fails as a parameter, as the first test shows, and would prove nothing about
    // a refused connection.
    ASSERT_NE(port, 0);
    ModuleLink link(api);
    Clock::time_point start = Clock::now();
    EXPECT_NE(link.open(port, "127.0.0.1", "5"), 0);
    EXPECT_LT(msSince(start), 5000);  // refused, not waited out
    EXPECT_NE(link.check(1), 0);
    EXPECT_NE(link.check(-1), 0);
}

TEST_F(Connection, CallsWithoutAConnectionFailWithoutHarm) {
    ModuleLink link(api);
    char buffer[16];
    EXPECT_LT(api.send(link.handle(), "x", 1), 0);
    EXPECT_LT(api.receive(link.handle(), buffer, sizeof buffer), 0);
    EXPECT_NE(link.check(1), 0);
    EXPECT_NE(link.check(-1), 0);
    link.close();
    link.close();
    EXPECT_LT(api.send(link.handle(), nullptr, 5), 0);
    EXPECT_LT(api.receive(link.handle(), nullptr, 16), 0);
    EXPECT_LT(api.receive(link.handle(), buffer, 0), 0);
    // Handle 0 is never a connection.
    EXPECT_NE(api.open(0, 0), 0);
    EXPECT_LT(api.send(0, "x", 1), 0);
    EXPECT_LT(api.receive(0, buffer, sizeof buffer), 0);
    EXPECT_NE(api.check(0, 1), 0);
    api.close(0);
    api.destroy(0);
    // Since 0 stands for no handle, a created one must differ from it, or the calls above would
    // have reached this link.
    EXPECT_NE(link.handle(), 0u);
}

TEST_F(Connection, ACloseEndsTheConnectionForGoodAndAnOpenMakesANewOne) {
    kc::sim::Simulator& simulator = startSimulator();
    auto link = connect(simulator);
    link->close();
    // The simulator notices the close in its own time, so the count is waited for rather than read
    // once.
    ASSERT_TRUE(waitUntil([&] { return simulator.counters().closedByPeer == 1; }));
    EXPECT_LT(link->sendRecord("LS|DA240305|TI140709|"), 0);
    // No restoring after a close (over a retry interval: tests/unit/tcp).
    EXPECT_NE(link->check(1), 0);
    EXPECT_EQ(simulator.counters().connections, 1);

    ASSERT_EQ(link->open(simulator.port()), 0);
    std::string ls;
    ASSERT_TRUE(link->nextRecord(&ls));
    EXPECT_TRUE(isLinkRecord(ls, "LS"));
    EXPECT_EQ(link->check(1), 0);
    EXPECT_EQ(simulator.counters().connections, 2);
}

TEST_F(Connection, OpenOnAnOpenConnectionStartsAFreshOne) {
    kc::sim::Simulator& simulator = startSimulator();
    auto link = connect(simulator);
    // No close comes first: the open itself has to give up the old connection.
    ASSERT_EQ(link->open(simulator.port()), 0);
    std::string ls;
    ASSERT_TRUE(link->nextRecord(&ls));
    EXPECT_TRUE(isLinkRecord(ls, "LS"));
    ASSERT_TRUE(waitUntil([&] { return simulator.counters().closedByPeer == 1; }));
    EXPECT_EQ(simulator.counters().connections, 2);
    EXPECT_EQ(simulator.openConnections(), 1);
}

// Wine hands a reset to a peer socket of the same Wine as the plain end of
// the stream (a native peer does see the reset).
bool peerCannotTellAReset() {
#if defined(_WIN32)
    void* ntdll = platform::loadLibrary("ntdll.dll");
    // Wine's ntdll exports this symbol and the one of Windows does not. The address is only
    // compared with null, never called, so the library can be released right after.
    bool wine = ntdll != nullptr && platform::findSymbol(ntdll, "wine_get_version") != nullptr;
    if (ntdll != nullptr) platform::freeLibrary(ntdll);
    return wine;
#else
    return false;
#endif
}

// One value of the parameter, and whether the peer should then see a reset (true) or the plain end
// of the stream (false).
struct CloseCase {
    const char* abortiveClose;
    bool reset;
};

TEST_F(Connection, AbortiveCloseResetsTheConnectionOtherwiseItEndsInOrder) {
    // Of these values just 1 turns the reset on, with or without blanks around it; "yes" counts as
    // off, like 0.
    const CloseCase cases[] = {{"0", false}, {"1", true}, {" 1 ", true}, {"yes", false}};
    for (const CloseCase& c : cases) {
        kc::sim::Simulator& simulator = startSimulator();
        auto link = connect(simulator);
        // Set once the connection is up, so the value has to take effect on a connection already
        // open.
        link->set("Abortive Close", c.abortiveClose);
        link->close();
        // Either ending satisfies the wait, so a wrong one shows up in the comparison below
        // instead of as a time-out.
        ASSERT_TRUE(waitUntil([&] {
            kc::sim::Counters counters = simulator.counters();
            return counters.closedByPeer + counters.resetByPeer == 1;
        })) << c.abortiveClose;
        if (!peerCannotTellAReset()) {
            EXPECT_EQ(simulator.counters().resetByPeer, c.reset ? 1 : 0) << c.abortiveClose;
        }
        simulator.stop();
    }
}

TEST_F(Connection, ALargeSendArrivesWhole) {
    kc::sim::Simulator& simulator = startSimulator();
    auto link = connect(simulator);
    // Far more than a socket buffer holds: the send is taken in parts.
    const std::string bulk(4 * 1024 * 1024, 'x');
    // The result must be the full length, 4194304 bytes: the send may not return after taking only
    // a part.
    EXPECT_EQ(link->sendRaw(bulk), static_cast<int32_t>(bulk.size()));
    // Bytes outside STX and ETX count as noise, so this counter measures how much of the bulk has
    // arrived.
    ASSERT_TRUE(waitUntil([&] {
        return simulator.counters().noiseBytesReceived == static_cast<std::int64_t>(bulk.size());
    }));
    // Sending nothing gives 0, which is not a failure, and leaves the connection usable.
    EXPECT_EQ(link->sendRaw(std::string()), 0);
    EXPECT_EQ(link->check(1), 0);
}

}  // namespace
}  // namespace kc::test
