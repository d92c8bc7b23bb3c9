// The socket layer's own logic on scripted system calls: what an ended
// connect means, which accept failures are passed over, how receive and
// probe read the system's answers. The same on every system.
#include <gtest/gtest.h>

#include <deque>

#include "net/socket.h"
#include "net/socket_calls.h"
#include "simulated_time.h"

namespace kc::net {
namespace {

// What the scripted calls answer; reset by every test.
struct Script {
    int waitEvents = kWritable;
    int pendingError = 0;
    bool hasPeer = true;
    std::deque<int> acceptErrors;  // accept fails with these first, then succeeds
    int accepted = 0;
    int error = 0;
};
Script script;

bool endpointOn(int port, Endpoint* out) { return resolve("127.0.0.1", port, out, 1) == 1; }

class SocketLogic : public ::testing::Test {
protected:
    SocketLogic() {
        script = Script();
        SocketCalls calls{};
        calls.wait = [](Socket, int, int) { return script.waitEvents; };
        calls.pendingError = [](Socket) { return script.pendingError; };
        calls.peerName = [](Socket, Endpoint* out) { return script.hasPeer && endpointOn(5000, out); };
        calls.localName = [](Socket, Endpoint* out) { return endpointOn(40000, out); };
        calls.disableDelay = [](Socket) {};
        calls.accept = [](Socket, Endpoint*) -> Socket {
            if (!script.acceptErrors.empty()) {
                script.error = script.acceptErrors.front();
                script.acceptErrors.pop_front();
                return kNoSocket;
            }
            ++script.accepted;
            return 7;
        };
        calls.lastError = [] { return script.error; };
        setSocketCalls(calls);
    }
    ~SocketLogic() override { restoreSocketCalls(); }

    test::SimulatedTime time;
};

// A connect the system reports as ended has connected only when the peer's
// address is there; a hang-up shown with it changes nothing either way.
TEST_F(SocketLogic, AnEndedConnectIsDoneOnlyWhenThePeerIsThere) {
    struct Case {
        const char* name;
        int events;
        int pendingError;
        bool hasPeer;
        int result;
        int error;
    };
    const SocketErrors& e = socketErrors();
    for (const Case& c : {
             Case{"writable, peer there", kWritable, 0, true, kConnectDone, 0},
             Case{"hang-up, peer there (accepted, closed at once)", kWritable | kFailed, 0, true,
                  kConnectDone, 0},
             Case{"hang-up, no peer, no error", kWritable | kFailed, 0, false, kConnectFailed,
                  e.refused},
             Case{"writable, no peer, no error", kWritable, 0, false, kConnectFailed, e.refused},
             Case{"error pending", kWritable | kFailed, e.timedOut, false, kConnectFailed,
                  e.timedOut},
             Case{"nothing yet", 0, 0, false, kConnectPending, -1},
         }) {
        SCOPED_TRACE(c.name);
        script.waitEvents = c.events;
        script.pendingError = c.pendingError;
        script.hasPeer = c.hasPeer;
        int error = -1;
        EXPECT_EQ(finishConnect(3, 0, &error), c.result);
        EXPECT_EQ(error, c.error);
    }
}

// A connection that went away while it waited in the queue is passed over
// on every system, whichever number the system gives it.
TEST_F(SocketLogic, AcceptPassesOverConnectionsThatWentAwayInTheQueue) {
    const SocketErrors& e = socketErrors();
    script.acceptErrors = {e.interrupted, e.aborted, e.reset};
    EXPECT_EQ(acceptFrom(1, 0, nullptr), Socket{7});
    EXPECT_EQ(script.accepted, 1);

    // A failure of the listener itself ends the accept.
    script.acceptErrors = {e.invalid};
    EXPECT_EQ(acceptFrom(1, 0, nullptr), kNoSocket);
}

TEST_F(SocketLogic, ErrorNumbersHaveTheirKinds) {
    const SocketErrors& e = socketErrors();
    EXPECT_EQ(kindOf(e.refused), ErrorKind::Refused);
    EXPECT_EQ(kindOf(e.timedOut), ErrorKind::TimedOut);
    EXPECT_EQ(kindOf(e.reset), ErrorKind::Reset);
    EXPECT_EQ(kindOf(e.aborted), ErrorKind::Reset);
    for (int number : e.unreachable) EXPECT_EQ(kindOf(number), ErrorKind::Unreachable);
    EXPECT_EQ(kindOf(e.invalid), ErrorKind::Other);
    EXPECT_EQ(kindOf(0), ErrorKind::Other);
    EXPECT_EQ(timedOutError(), e.timedOut);
}

}  // namespace
}  // namespace kc::net
