// The listening socket the simulator keeps its port with, on loopback.
#include <gtest/gtest.h>

#include "net/socket.h"

namespace kc::test {
namespace {

class Listener : public ::testing::Test {
protected:
    void SetUp() override {
        networking_ = net::startNetworking();
        ASSERT_TRUE(networking_);
        ASSERT_EQ(net::resolve("127.0.0.1", 0, &any_, 1), 1);
    }
    void TearDown() override {
        if (networking_) net::stopNetworking();
    }

    net::Endpoint any_;
    bool networking_ = false;
};

// A second listener on a port that one listens on is refused: on Windows
// SO_REUSEADDR would let it take the port (and connections meant for the
// first). Once the first has closed, the port may be had again at once,
// also while a connection it accepted waits out its close.
TEST_F(Listener, APortListenedOnCannotBeTakenTwiceAndIsFreeOnceClosed) {
    net::Socket first = net::listenOn(any_, 4);
    ASSERT_NE(first, net::kNoSocket);
    net::Endpoint bound;
    ASSERT_TRUE(net::localEndpoint(first, &bound));

    net::Socket second = net::listenOn(bound, 4);
    EXPECT_EQ(second, net::kNoSocket) << "a second listener took port " << net::portOf(bound);
    if (second != net::kNoSocket) net::closeSocket(second, net::CloseMode::Abortive);

    // A connection the listener's side ends first: its close is the one
    // that lingers on the port.
    net::Socket client = net::connectTo(bound, 5000);
    ASSERT_NE(client, net::kNoSocket);
    net::Socket served = net::acceptFrom(first, 5000, nullptr);
    ASSERT_NE(served, net::kNoSocket);
    net::closeSocket(served, net::CloseMode::Orderly);
    char byte = 0;
    net::receive(client, &byte, 1, 2000);
    net::closeSocket(client, net::CloseMode::Orderly);
    net::closeSocket(first, net::CloseMode::Orderly);

    net::Socket again = net::listenOn(bound, 4);
    EXPECT_NE(again, net::kNoSocket) << "port " << net::portOf(bound) << " not free again";
    if (again != net::kNoSocket) net::closeSocket(again, net::CloseMode::Orderly);
}

}  // namespace
}  // namespace kc::test
