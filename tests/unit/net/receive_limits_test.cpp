// The system's own sockets over loopback: a listener's receive limits reach
// the connections it accepts, so that a send to a peer that does not read
// stops soon, and sendWithin says where it stopped so that the rest can
// follow from there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "net/socket.h"

namespace kc::net {
namespace {

class LoopbackPair {
public:
    explicit LoopbackPair(const ReceiveLimits& limits) {
        networking_ = startNetworking();
        Endpoint endpoint;
        if (!networking_ || resolve("127.0.0.1", 0, &endpoint, 1) != 1) return;
        listener_ = listenOn(endpoint, 4, limits);
        if (listener_ == kNoSocket || !localEndpoint(listener_, &endpoint)) return;
        sender_ = connectTo(endpoint, 5000);
        if (sender_ != kNoSocket) reader_ = acceptFrom(listener_, 5000, nullptr);
    }
    ~LoopbackPair() {
        for (Socket s : {reader_, sender_, listener_}) closeSocket(s, CloseMode::Abortive);
        if (networking_) stopNetworking();
    }
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;

    bool ready() const { return reader_ != kNoSocket; }
    Socket sender() const { return sender_; }
    Socket reader() const { return reader_; }

private:
    bool networking_ = false;
    Socket listener_ = kNoSocket;
    Socket sender_ = kNoSocket;
    Socket reader_ = kNoSocket;
};

// Bytes that show where each part came from: a resumed send that skipped
// or repeated a part would not match.
std::string numbered(int count) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(count));
    for (int i = 0; bytes.size() < static_cast<std::size_t>(count); ++i) {
        bytes += std::to_string(i) + ',';
    }
    bytes.resize(static_cast<std::size_t>(count));
    return bytes;
}

// The bytes a send to a reader that reads nothing gets into the system
// before it waits 300 ms in vain.
int takenUnread(const ReceiveLimits& limits, const std::string& bytes) {
    LoopbackPair pair(limits);
    if (!pair.ready()) return -1;
    int error = 0;
    int taken = sendWithin(pair.sender(), bytes.data(), static_cast<int>(bytes.size()), 300, &error);
    EXPECT_EQ(error, timedOutError());
    return taken;
}

// The least receive buffer (the system rounds 1 up to its own least) and,
// where the system lets a listener set it, the least segments. Wine
// refuses the segment size.
#if defined(_WIN32)
const ReceiveLimits kLeast{1, 0};
#else
const ReceiveLimits kLeast{1, 88};
#endif

TEST(ReceiveLimits, AListenersLeastWindowHoldsTheSendsOfAPeerThatDoesNotRead) {
    const std::string bytes = numbered(16 << 20);
    int least = takenUnread(kLeast, bytes);
    int own = takenUnread(ReceiveLimits{}, bytes);
    ASSERT_GE(least, 0) << "no loopback connection";
    ASSERT_GE(own, 0) << "no loopback connection";
    std::printf("taken unread: %d bytes with the least window, %d with the system's own\n", least, own);
    EXPECT_GT(least, 0);
    EXPECT_LT(least, own);
#if !defined(_WIN32)
    // With the least segments, too, the sender's buffer stays small.
    EXPECT_LT(least, 1 << 20);
#endif
}

#if !defined(_WIN32)
TEST(ReceiveLimits, TheSegmentSizeIsRefusedOutsideTheSystemsRange) {
    Endpoint endpoint;
    ASSERT_EQ(resolve("127.0.0.1", 0, &endpoint, 1), 1);
    EXPECT_EQ(listenOn(endpoint, 4, ReceiveLimits{0, 1 << 20}), kNoSocket);
}
#endif

// Against the system's own window, so that the rest goes at loopback's
// pace once the reader reads.
TEST(SendWithin, ASendThatRanOutOfTimeResumesWhereItStopped) {
    LoopbackPair pair(ReceiveLimits{});
    ASSERT_TRUE(pair.ready());
    const std::string bytes = numbered(32 << 20);
    const int count = static_cast<int>(bytes.size());
    int error = 0;
    int done = sendWithin(pair.sender(), bytes.data(), count, 100, &error);
    ASSERT_LT(done, count);
    EXPECT_EQ(error, timedOutError());
    // The reader takes what has come; the sender goes on from where it
    // stopped until all is taken.
    std::string received;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received.size() < bytes.size() && std::chrono::steady_clock::now() < end) {
        static char buffer[1 << 18];
        int n = receive(pair.reader(), buffer, sizeof buffer, 10);
        ASSERT_GE(n, 0);
        received.append(buffer, static_cast<std::size_t>(n));
        if (done < count) {
            // What fits now, without waiting for the reader.
            done += sendWithin(pair.sender(), bytes.data() + done, count - done, 0, &error);
            ASSERT_TRUE(error == 0 || error == timedOutError()) << errorText(error);
        }
    }
    EXPECT_EQ(done, count);
    EXPECT_TRUE(received == bytes) << "received " << received.size() << " of " << bytes.size();
}

}  // namespace
}  // namespace kc::net
