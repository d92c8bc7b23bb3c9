// The protocol thread: opening, link supervision and the shutdown. Time is
// simulated: the thread's pauses pass at once and are asserted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/protocol_thread.h"
#include "log/messages.h"
#include "platform/platform.h"
#include "protocol/protocol_instance.h"
#include "protocol_fixture.h"
#include "simulated_time.h"
#include "wait.h"

namespace {

using kc::test::framed;
using kc::test::lsRecord;
using kc::test::ProtocolFixture;
namespace text = kc::text;

// The calls from the final LE on, without the polling in between.
std::vector<std::string> shutdownCalls(const kc::test::ScriptCommClient& comm) {
    std::vector<std::string> names;
    auto calls = comm.calls();
    std::size_t from = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "commSend" && calls[i].args.size() > 0 &&
            calls[i].args[0].substr(0, 3) == "\x02LE") {
            from = i;
        }
    }
    for (std::size_t i = from; i < calls.size(); ++i) names.push_back(calls[i].name);
    return names;
}

TEST(ProtocolThread, StopBeforeTheFirstOpenAttempt) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    ProtocolInstance& instance = *f.instance();
    ASSERT_EQ(instance.commLoader.loadModule(f.comm().path().c_str()), 0);
    f.comm().clearCalls();
    instance.threadStopped.set(0);
    instance.stopRequested.set(1);
    kc::engine::protocolThreadEntry(&instance.threadContext);  // runs to its end here

    EXPECT_EQ(f.comm().countOf("commOpen"), 0u);
    auto parameters = f.comm().parameters();
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[0], (std::pair<std::string, std::string>{"TIMEOUT", "10"}));
    EXPECT_EQ(parameters[1], (std::pair<std::string, std::string>{"TIMEOUT", "-100"}));
    // Nothing was ever connected: no LE goes out, and the log says so.
    EXPECT_TRUE(f.comm().sends().empty());
    EXPECT_EQ(f.comm().countOf("commClose"), 2u);
    EXPECT_EQ(f.comm().countOf("commDelete"), 1u);
    EXPECT_EQ(f.log().messages().back(), text::kDllReleased.c_str());
    EXPECT_EQ(f.logCount(text::kSentLe.c_str()), 0u);
    EXPECT_EQ(f.logCount(text::kLeNotSent.c_str()), 1u);
    EXPECT_FALSE(instance.threadStopped.isClear());
    EXPECT_FALSE(instance.commLoader.isLoaded());
    EXPECT_EQ(time.pausesOf(100), 0u);  // no pause before an open that is not made
}

TEST(ProtocolThread, OpenThatNeverSucceedsEndsWithCloseAndUnloadButNoLe) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    f.comm().scriptOpen({}, -1);
    ASSERT_EQ(f.start(42), 0);
    ASSERT_TRUE(f.comm().waitForCalls("commOpen", 3));
    f.stop();
    // Every attempt comes after a pause of 100 ms, and so does the start.
    EXPECT_EQ(time.pausesOf(100), f.comm().countOf("commOpen") + 1);
    for (const auto& call : f.comm().calls()) {
        if (call.name == "commOpen") {
            EXPECT_EQ(call.number(0), 42);
        }
    }
    EXPECT_EQ(f.comm().countOf("commReceive"), 0u);
    EXPECT_TRUE(f.comm().sends().empty());
    EXPECT_EQ(f.logCount(text::kSentLe.c_str()), 0u);
    EXPECT_EQ(f.logCount(text::kLeNotSent.c_str()), 1u);
}

TEST(ProtocolThread, LinkIsInitialisedAfterTheOpenAndStaysUp) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    ASSERT_TRUE(f.startLinked());
    EXPECT_EQ(f.sentTypes(), (std::vector<std::string>{"LS", "LA", "LA"}));
    // A hundred turns and more than 200 ms later, still the one initialisation.
    std::int64_t linkedAt = time.now();
    ASSERT_TRUE(f.comm().waitForCalls("commCheck", f.comm().countOf("commCheck") + 100));
    ASSERT_TRUE(kc::test::waitUntil([&] { return time.now() - linkedAt > 200; }));
    EXPECT_EQ(f.logCount(text::kLinkInitInProgress.c_str()), 1u);
    f.stop();
    EXPECT_EQ(f.sentTypes().back(), "LE");
    EXPECT_EQ(shutdownCalls(f.comm()),
              (std::vector<std::string>{"commSend", "commClose", "commClose", "commDelete"}));
    EXPECT_EQ(f.logCount(text::kSentLe.c_str()), 1u);
    EXPECT_EQ(f.logCount(text::kLeNotSent.c_str()), 0u);
}

TEST(ProtocolThread, WithoutCommCheckTheLinkIsInitialisedOnce) {
    kc::test::SimulatedTime time;
    kc::test::LogCapture log;
    kc::test::ScriptCommClient comm("kc_script_comm_nocheck");
    kc::test::FakeDatabase db;
    db.addParameter("COMM DLL", comm.path());
    ProtocolInstance* instance = protoCreate();
    protoAddDatabase(instance, db.record(), 1, 0);
    comm.deliver(lsRecord());
    comm.deliver(kc::test::laRecord());
    ASSERT_EQ(protoStart(instance, 1, 0, 0), 0);
    ASSERT_TRUE(kc::test::waitUntil([&] {
        for (const auto& m : log.messages()) {
            if (m == text::kLinkInitDone.c_str()) return true;
        }
        return false;
    }));
    // A hundred turns and more than 200 ms later, still the one initialisation.
    std::int64_t linkedAt = time.now();
    std::size_t turns = db.countOf("checkDatabase");
    ASSERT_TRUE(kc::test::waitUntil([&] { return db.countOf("checkDatabase") >= turns + 100; }));
    ASSERT_TRUE(kc::test::waitUntil([&] { return time.now() - linkedAt > 200; }));
    std::size_t inits = 0;
    for (const auto& m : log.messages()) inits += m == text::kLinkInitInProgress.c_str() ? 1 : 0;
    EXPECT_EQ(inits, 1u);
    EXPECT_EQ(protoIsConnected(instance), 1);  // no commCheck counts as connected
    protoDelete(instance);
}

TEST(ProtocolThread, WhileCommCheckReportsBrokenNothingIsReadOrInitialised) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    f.comm().scriptCheck({}, 1);
    f.comm().deliver(lsRecord());
    ASSERT_EQ(f.start(), 0);
    ASSERT_TRUE(f.comm().waitForCalls("commCheck", 20));
    f.stop();
    EXPECT_EQ(f.logCount(text::kLinkInitInProgress.c_str()), 0u);
    EXPECT_EQ(f.comm().countOf("commReceive"), 0u);
    // The link was broken at the stop: the LE had nowhere to go.
    EXPECT_TRUE(f.sentTypes().empty());
    EXPECT_EQ(f.logCount(text::kLeNotSent.c_str()), 1u);
}

TEST(ProtocolThread, EachFailedInitialisationIsLoggedAndRetried) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    f.parameter("TIMEOUT INIT", "-1");  // poll: fails at once when nothing waits
    ASSERT_EQ(f.start(), 0);
    ASSERT_TRUE(f.waitForLog(text::kLinkInitFailed.c_str(), 3));
    f.stop();
    auto messages = f.log().messages();
    std::vector<std::string> pairs;
    for (const auto& m : messages) {
        if (m == text::kLinkInitInProgress.c_str() || m == text::kLinkInitFailed.c_str()) pairs.push_back(m);
    }
    ASSERT_GE(pairs.size(), 6u);
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        EXPECT_EQ(pairs[i], text::kLinkInitInProgress.c_str());
        EXPECT_EQ(pairs[i + 1], text::kLinkInitFailed.c_str());
    }
}

TEST(ProtocolThread, BrokenLinkIsInitialisedAgainOnceWhole) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    ASSERT_TRUE(f.startLinked());
    // The link breaks for a while: nothing is read meanwhile, and once it is
    // whole again the thread waits for the keycard system's new LS.
    f.comm().scriptCheck({}, 1);
    std::size_t checks = f.comm().countOf("commCheck");
    ASSERT_TRUE(f.comm().waitForCalls("commCheck", checks + 3));
    f.comm().deliver(lsRecord());
    f.comm().deliver(framed("LA|DA241219|TI101502|"));
    f.comm().scriptCheck({}, 0);
    ASSERT_TRUE(f.waitForLog(text::kLinkInitDone.c_str(), 2));
    EXPECT_EQ(f.logCount(text::kLinkInitInProgress.c_str()), 2u);
    f.stop();
}

}  // namespace
