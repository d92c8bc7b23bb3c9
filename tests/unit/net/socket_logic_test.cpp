// The socket layer's own logic on scripted system calls: what an ended
// connect means, which accept failures are passed over, how receive and
// probe read the system's answers. The same on every system.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>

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
    bool refusalSettable = true;
    int refuseAtOnceAsked = 0;
    std::string english;  // the system's texts for any error number
    std::string local;
    // send: each entry a count the system takes (at most what is offered)
    // or -1 for a failure with the error beside it; once they are used up,
    // every send would block. The bytes taken, in order.
    std::deque<std::pair<int, int>> sends;
    std::string taken;
    // What listenOn asked of the system, in order.
    std::string listenCalls;
    bool limitsTaken = true;
    int closed = 0;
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
        calls.open = [](int) -> Socket { return 7; };
        calls.connect = [](Socket, const Endpoint&) {
            script.error = socketErrors().inProgress;
            return -1;
        };
        calls.close = [](Socket) { ++script.closed; };
        calls.send = [](Socket, const char* bytes, int count) {
            if (script.sends.empty()) {
                script.error = socketErrors().wouldBlock;
                return -1;
            }
            auto [n, error] = script.sends.front();
            script.sends.pop_front();
            if (n < 0) {
                script.error = error;
                return -1;
            }
            n = n < count ? n : count;
            script.taken.append(bytes, static_cast<std::size_t>(n));
            return n;
        };
        calls.limitReceiving = [](Socket, int bufferBytes, int segmentBytes) {
            script.listenCalls += "limit " + std::to_string(bufferBytes) + " " +
                                  std::to_string(segmentBytes) + "; ";
            return script.limitsTaken;
        };
        calls.listen = [](Socket, const Endpoint&, int backlog) {
            script.listenCalls += "listen " + std::to_string(backlog) + "; ";
            return 0;
        };
        calls.refuseAtOnce = [](Socket) {
            ++script.refuseAtOnceAsked;
            return script.refusalSettable;
        };
        calls.errorText = [](int, bool english) { return english ? script.english : script.local; };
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

// A send the system takes in parts goes on where the last part ended; when
// the time runs out or the connection fails, the count says how much of it
// went, so that a caller can resume there. sendAll is true only when all
// of it went.
TEST_F(SocketLogic, SendWithinGivesHowMuchWentAndGoesOnWhereAPartEnded) {
    const SocketErrors& e = socketErrors();
    struct Case {
        const char* name;
        std::deque<std::pair<int, int>> sends;
        int waitEvents;
        int taken;
        int error;
    };
    const Case cases[] = {
        {"in three parts", {{4, 0}, {4, 0}, {2, 0}}, kWritable, 10, 0},
        {"a signal between two parts", {{3, 0}, {-1, e.interrupted}, {7, 0}}, kWritable, 10, 0},
        {"a full buffer, then room", {{6, 0}, {-1, e.wouldBlock}, {4, 0}}, kWritable, 10, 0},
        {"a part, then no room in time", {{6, 0}}, 0, 6, e.timedOut},
        {"nothing taken in time", {}, 0, 0, e.timedOut},
        {"a part, then a reset", {{6, 0}, {-1, e.reset}}, kWritable, 6, e.reset},
    };
    const std::string bytes = "0123456789";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.sends = c.sends;
        script.waitEvents = c.waitEvents;
        script.taken.clear();
        int error = -1;
        EXPECT_EQ(sendWithin(3, bytes.data(), 10, 100, &error), c.taken);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(script.taken, bytes.substr(0, static_cast<std::size_t>(c.taken)));

        script.sends = c.sends;
        script.taken.clear();
        error = -1;
        EXPECT_EQ(sendAll(3, bytes.data(), 10, 100, &error), c.taken == 10);
        EXPECT_EQ(error, c.error);
    }
    // Nothing to send is all sent; a negative count or no bytes are refused.
    int error = -1;
    EXPECT_EQ(sendWithin(3, nullptr, 0, 0, &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(sendWithin(3, nullptr, 5, 0, &error), 0);
    EXPECT_EQ(error, e.invalid);
    EXPECT_EQ(sendWithin(3, bytes.data(), -1, 0, &error), 0);
    EXPECT_EQ(error, e.invalid);
    EXPECT_FALSE(sendAll(3, bytes.data(), -1, 0, &error));
}

// The limits are the listener's before it listens (a connection takes them
// when it is made); a listener the system would not limit is none, and
// one without limits asks for none.
TEST_F(SocketLogic, ListenOnSetsTheReceiveLimitsBeforeItListens) {
    Endpoint endpoint;
    ASSERT_TRUE(endpointOn(0, &endpoint));
    struct Case {
        ReceiveLimits limits;
        bool taken;
        std::string calls;
        bool listening;
    };
    const Case cases[] = {
        {{4096, 88}, true, "limit 4096 88; listen 16; ", true},
        {{4096, 0}, true, "limit 4096 0; listen 16; ", true},
        {{0, 88}, true, "limit 0 88; listen 16; ", true},
        {{4096, 88}, false, "limit 4096 88; ", false},
        {{0, 0}, false, "listen 16; ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls);
        script.listenCalls.clear();
        script.limitsTaken = c.taken;
        script.closed = 0;
        Socket listener = listenOn(endpoint, 16, c.limits);
        EXPECT_EQ(listener, c.listening ? Socket{7} : kNoSocket);
        EXPECT_EQ(script.listenCalls, c.calls);
        EXPECT_EQ(script.closed, c.listening ? 0 : 1);
    }
    script.listenCalls.clear();
    EXPECT_EQ(listenOn(endpoint, 16), Socket{7});
    EXPECT_EQ(script.listenCalls, "listen 16; ");
}

// Windows answers a refusal by trying again for about a second; an attempt
// given less than the first SYN retransmission has it end at once instead,
// and says when the system would not, so that a time-out there is not
// taken for a silent peer. A longer attempt keeps the system's
// retransmissions (a lost SYN is sent again) and sees a refusal anyway.
TEST_F(SocketLogic, AShortAttemptAsksForRefusalsAtOnceAndTellsWhenItCannotHaveThem) {
    Endpoint endpoint;
    ASSERT_TRUE(endpointOn(5000, &endpoint));
    struct Case {
        int windowMs;
        bool settable;
        int asked;
        bool shows;
    };
    const Case cases[] = {{1000, true, 1, true}, {1000, false, 1, false},
                          {2999, false, 1, false}, {3000, false, 0, true},
                          {10000, true, 0, true}};
    for (const Case& c : cases) {
        script.refusalSettable = c.settable;
        script.refuseAtOnceAsked = 0;
        int error = -1;
        bool shows = !c.shows;
        Socket socket = startConnect(endpoint, c.windowMs, &error, &shows);
        EXPECT_EQ(socket, Socket{7}) << c.windowMs;
        EXPECT_EQ(error, 0) << c.windowMs;
        EXPECT_EQ(script.refuseAtOnceAsked, c.asked) << c.windowMs;
        EXPECT_EQ(shows, c.shows) << c.windowMs << " settable " << c.settable;
    }
    // A refusal, once the system reports it, is a refusal.
    script.waitEvents = kWritable | kFailed;
    script.pendingError = socketErrors().refused;
    script.hasPeer = false;
    int error = 0;
    EXPECT_EQ(finishConnect(7, 0, &error), kConnectFailed);
    EXPECT_EQ(kindOf(error), ErrorKind::Refused);
}

// The log is read in code page 1250 and its texts are English: the
// system's English text where it has one; else the user's language, with
// what code page 1250 lacks written as \uXXXX (a Russian or a Chinese
// Windows) and what it has kept (a German or Croatian one), always on one
// line without the system's line end and full stop.
TEST_F(SocketLogic, ErrorTextsAreEnglishOrTheLocalTextInCodePage1250) {
    struct Case {
        std::string english;
        std::string local;
        std::string logged;
    };
    const Case cases[] = {
        {"No connection could be made because the target machine actively refused it.\r\n",
         "Es konnte keine Verbindung hergestellt werden.\r\n",
         "No connection could be made because the target machine actively refused it"},
        {"", "Verbindungsaufbau f\xC3\xBCr \xC5\xA1 abgelehnt.\r\n",
         "Verbindungsaufbau f\xFCr \x9A abgelehnt"},
        {"", "\xD0\x9F\xD0\xBE\xD0\xB4\xD0\xBA\xD0\xBB.\r\n", "\\u041F\\u043E\\u0434\\u043A\\u043B"},
        {"", "\xE8\xBF\x9E\xE6\x8E\xA5 \xF0\x9F\x94\x8C", "\\u8FDE\\u63A5 \\U0001F50C"},
        {"Two\r\nlines.\r\n", "", "Two lines"},
        {"", "broken \xFF byte", "broken \\uFFFD byte"},
        {"", "", "unknown error"},
        {" .\r\n", "", "unknown error"},
    };
    for (const Case& c : cases) {
        script.english = c.english;
        script.local = c.local;
        EXPECT_EQ(errorText(10061), c.logged) << c.english << c.local;
    }
}

// The system's own table: one line, no control character, ending neither in
// a blank nor in a full stop. On POSIX the English text is the C library's,
// whatever locale the process has set.
TEST(SystemErrorTexts, TheSystemsTextIsOneCleanLine) {
    restoreSocketCalls();
    const std::string text = errorText(socketErrors().refused);
    ASSERT_FALSE(text.empty());
    for (char c : text) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << text;
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), ' ');
#if !defined(_WIN32)
    EXPECT_EQ(text, "Connection refused");
#endif
}

#if defined(_WIN32)
// A Windows in another language gives its own texts in it (and in its own
// code page); the log takes the English one where the system has it. The
// test runs a second time with Wine's language set to German
// (kc_error_texts_german), where the two differ.
TEST(SystemErrorTexts, EnglishWhereTheUsersLanguageIsAnother) {
    restoreSocketCalls();
    const SocketCalls& system = defaultSocketCalls();
    std::string english = system.errorText(socketErrors().refused, true);
    const std::string local = system.errorText(socketErrors().refused, false);
    ASSERT_FALSE(english.empty()) << "this Windows has no English texts";
    while (!english.empty() && (english.back() == '\n' || english.back() == '\r' ||
                                english.back() == '.' || english.back() == ' ')) {
        english.pop_back();
    }
    EXPECT_EQ(errorText(socketErrors().refused), english) << "the user's own text: " << local;
}
#endif

}  // namespace
}  // namespace kc::net
