// Key requests over real loopback TCP: the protocol module and the TCP
// communication module, loaded by path, against the keycard system simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_host.h"
#include "key_request_builder.h"
#include "loaded_library.h"
#include "platform/platform.h"
#include "hostkit/protocol_module.h"
#include "silent_peers.h"
#include "tcp_link.h"
#include "simulator.h"
#include "test_paths.h"
#include "wait.h"

namespace {

using kc::test::FakeDatabase;
using kc::test::HostCall;
using kc::test::HostRequest;
using kc::test::RequestBuilder;
using kc::test::waitUntil;

// The host calls that concern one request: those naming it, and the
// completeRequest (with the module's copy) made while it was out.
std::vector<std::string> opsFor(const FakeDatabase& db, KeyRequest* request) {
    std::vector<std::string> ops;
    bool out = false;
    for (const HostCall& call : db.calls()) {
        if (call.operation == "fetchRequest" && call.request == request) out = true;
        bool mine = call.request == request;
        if (call.operation == "completeRequest") mine = out && call.request != request;
        if (mine) ops.push_back(call.operation);
        if (call.operation == "releaseRequest" && call.request == request) out = false;
    }
    return ops;
}

bool releasedCount(const FakeDatabase& db, KeyRequest* request, std::size_t n) {
    return waitUntil([&] {
        std::size_t count = 0;
        for (const auto& c : db.calls()) count += c.operation == "releaseRequest" && c.request == request;
        return count >= n;
    }, 60000);
}

class TcpEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(loaded.load(kc::test::libraryPath("kc_protocol"))) << loaded.error();
        options.quiet = true;
        options.traceSink = [this](const std::string& line) { trace.push_back(line); };
    }

    void startSimulator() {
        simulator = std::make_unique<kc::sim::Simulator>(options);
        ASSERT_TRUE(simulator->start());
    }

    // Starts the protocol against the simulator and waits for the link.
    void startProtocol(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        kc::test::addTcpLink(db, simulator->port(), "127.0.0.1", {{"FREQ", "0"}});
        for (const auto& p : extra) db.addParameter(p.first, p.second);
        instance = kc::test::startLinkedInstance(api, db);
        ASSERT_NE(instance, nullptr);
        ASSERT_TRUE(waitUntil([&] { return simulator->counters().laReceived >= 2; }, 60000))
            << "the link never came up";
        ASSERT_TRUE(waitUntil([&] { return api.protoIsConnected(instance) == 1; }, 60000));
    }

    void TearDown() override {
        if (instance) api.protoDelete(instance);
        if (HasFailure()) {
            for (const auto& line : trace) std::printf("%s\n", line.c_str());
        }
    }

    kc::hostkit::ProtocolModule loaded;
    const kc::hostkit::ProtocolExports& api = loaded.exports();
    kc::sim::Options options;
    std::vector<std::string> trace;
    std::unique_ptr<kc::sim::Simulator> simulator;
    FakeDatabase db;
    ProtocolInstance* instance = nullptr;
};

TEST_F(TcpEndToEnd, LinkStartsAndAKrIsCompletedWithTheAnswerValue) {
    options.answerValue = "CARD-777";
    startSimulator();
    HostRequest r = RequestBuilder("KRN").room("101").keys("2").arrival(2024, 12, 19)
                        .departure(2024, 12, 21, 11, 0).options({{1, true}, {3, true}}).build();
    db.queueRequest(r.request());
    startProtocol();
    ASSERT_TRUE(releasedCount(db, r.request(), 1));
    EXPECT_EQ(opsFor(db, r.request()),
              (std::vector<std::string>{"fetchRequest", "describeRequest", "completeRequest", "releaseRequest"}));
    for (const auto& c : db.calls()) {
        if (c.operation == "completeRequest") {
            EXPECT_EQ(c.answerValue, "CARD-777");
        }
    }
    auto received = simulator->receivedRecords();
    EXPECT_NE(std::find(received.begin(), received.end(),
                        "\x02KRN|WSVorn|KTN|KC2|RN101|GA241219|GD241221|DT11:00|KO10100000000000000000|\x03"),
              received.end());
    EXPECT_EQ(simulator->counters().lsReceived, 1);
}

TEST_F(TcpEndToEnd, KdAnsweredWithAnErrorIsFailedAndCompleted) {
    options.errorEvery = 1;
    options.errorText = "Soba ne postoji";
    startSimulator();
    HostRequest r = RequestBuilder("KD").room("101").keys("1").build();
    db.queueRequest(r.request());
    startProtocol();
    ASSERT_TRUE(releasedCount(db, r.request(), 1));
    EXPECT_EQ(opsFor(db, r.request()),
              (std::vector<std::string>{"fetchRequest", "describeRequest", "failRequest", "completeRequest",
                                        "releaseRequest"}));
    for (const auto& c : db.calls()) {
        if (c.operation == "failRequest") {
            EXPECT_EQ(c.text, "Za zahtjev je primljen odgovor: Soba ne postoji");
        }
    }
}

TEST_F(TcpEndToEnd, ResetInTheMiddleIsFollowedByANewLinkStartAndTheRequestIsServed) {
    options.resetAfter = 1;  // the first request of a connection is met with a reset
    startSimulator();
    HostRequest first = RequestBuilder("KRN").room("201").build();
    HostRequest second = RequestBuilder("KRO").room("202").build();
    db.queueRequest(first.request());
    db.queueRequest(second.request());
    startProtocol({{"TIMEOUT KR", "2"}, {"RETRY", "5"}});
    ASSERT_TRUE(waitUntil([&] { return simulator->counters().resetBySimulator >= 1; }, 60000));
    kc::sim::Options calm = options;
    calm.resetAfter = 0;
    simulator->setOptions(calm);
    ASSERT_TRUE(releasedCount(db, second.request(), 1));
    auto counters = simulator->counters();
    EXPECT_GE(counters.connections, 2);
    EXPECT_GE(counters.lsSent, 2);  // a new link start on the new connection
    EXPECT_EQ(opsFor(db, first.request()).back(), "releaseRequest");
    EXPECT_EQ(opsFor(db, second.request()),
              (std::vector<std::string>{"fetchRequest", "describeRequest", "completeRequest", "releaseRequest"}));
}

TEST_F(TcpEndToEnd, StopEndsCleanlyWithTheFinalLeSeenBySimulator) {
    startSimulator();
    startProtocol();
    std::int64_t begin = kc::test::realMs();
    api.protoStop(instance);
    std::int64_t idleStopMs = kc::test::realMs() - begin;
    EXPECT_EQ(api.protoIsRunning(instance), 0);
    EXPECT_EQ(api.protoIsConnected(instance), 0);
    ASSERT_TRUE(waitUntil([&] { return simulator->counters().leReceived >= 1; }));
    EXPECT_LT(idleStopMs, 10000);  // a hang check, not a timing test
}

TEST_F(TcpEndToEnd, StopWhileARequestWaitsReleasesItOnly) {
    options.dropEvery = 1;  // never answers
    startSimulator();
    HostRequest r = RequestBuilder("KRD").room("5").build();
    db.queueRequest(r.request());
    startProtocol();  // TIMEOUT KR 0: the wait has no limit
    ASSERT_TRUE(waitUntil([&] { return simulator->counters().requests >= 1; }, 60000));
    api.protoStop(instance);
    EXPECT_EQ(opsFor(db, r.request()),
              (std::vector<std::string>{"fetchRequest", "describeRequest", "releaseRequest"}));
    ASSERT_TRUE(waitUntil([&] { return simulator->counters().leReceived >= 1; }));
}

TEST_F(TcpEndToEnd, ServerThatIsDownNeverHangsTheStop) {
    startSimulator();
    int port = simulator->port();
    simulator->stop();
    kc::test::addTcpLink(db, port);
    instance = kc::test::startLinkedInstance(api, db);
    ASSERT_NE(instance, nullptr);
    // (Not asserting "not connected": a test running beside this one may
    // take the freed port.)
    kc::platform::sleepMs(300);
    std::int64_t begin = kc::test::realMs();
    api.protoStop(instance);
    EXPECT_LT(kc::test::realMs() - begin, 20000);  // bounded by the open's own wait
    EXPECT_EQ(api.protoIsRunning(instance), 0);
}

}  // namespace

namespace {

// The unload tests' keycard system: a quiet simulator, and a database
// linked to it.
struct UnloadPeer {
    static kc::sim::Options quiet() {
        kc::sim::Options options;
        options.quiet = true;
        return options;
    }
    bool start() {
        if (!simulator.start()) return false;
        kc::test::addTcpLink(db, simulator.port());
        return true;
    }
    kc::sim::Simulator simulator{quiet()};
    FakeDatabase db;
};

#if defined(_WIN32)
// The protocol thread holds a reference to the module of its own and gives
// it up as it ends. So a host that lets go of the module right after
// protoDelete does not leave the thread in unloaded code, and once the
// thread is gone the module is unloaded: its file can be replaced and the
// new file loaded, without restarting the host.
TEST(ModuleUnload, ModuleIsUnloadedOnceItsThreadHasEndedAndItsFileCanBeReplaced) {
    const std::string original = kc::test::libraryPath("kc_protocol");
    const std::string path = kc::test::binaryDirectory() + "kc_protocol_reloaded.dll";
    std::error_code error;
    std::filesystem::remove(path, error);
    std::filesystem::copy_file(original, path, error);
    ASSERT_FALSE(error) << error.message();
    UnloadPeer peer;
    ASSERT_TRUE(peer.start());
    FakeDatabase& db = peer.db;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("load " + std::to_string(round + 1));
        {
            kc::hostkit::ProtocolModule loaded;
            ASSERT_TRUE(loaded.load(path)) << loaded.error();
            const auto& api = loaded.exports();
            ProtocolInstance* instance = kc::test::startLinkedInstance(api, db);
            ASSERT_NE(instance, nullptr);
            EXPECT_TRUE(waitUntil([&] { return api.protoIsConnected(instance) != 0; }, 60000));
            api.protoStop(instance);
            api.protoDelete(instance);
        }  // the host lets go of the module here
        EXPECT_TRUE(waitUntil([&] { return !kc::test::isLibraryLoaded(path); }, 60000))
            << "the module stays loaded after its thread has ended";
        // Nothing holds the file: it can be deleted and a new one put in
        // its place.
        EXPECT_TRUE(std::filesystem::remove(path, error)) << error.message();
        std::filesystem::copy_file(original, path, error);
        EXPECT_FALSE(error) << error.message();
    }
    std::filesystem::remove(path, error);
}
#else
// A host may unload the module as soon as protoDelete has returned; the
// ending protocol thread must not be left running in unloaded code. POSIX
// has no call that unloads a library and ends the calling thread in one, so
// once a thread has run the module stays loaded until the process exits.
TEST(ModuleUnload, ModuleStaysLoadedOnceItsThreadHasRun) {
    std::string path = kc::test::libraryPath("kc_protocol");
    UnloadPeer peer;
    ASSERT_TRUE(peer.start());
    FakeDatabase& db = peer.db;
    {
        kc::hostkit::ProtocolModule loaded;
        ASSERT_TRUE(loaded.load(path)) << loaded.error();
        const auto& api = loaded.exports();
        ProtocolInstance* instance = kc::test::startLinkedInstance(api, db);
        ASSERT_NE(instance, nullptr);
        api.protoDelete(instance);
    }  // the host lets go of the module here
    kc::platform::sleepMs(200);
    EXPECT_TRUE(kc::test::isLibraryLoaded(path));
}
#endif

TEST_F(TcpEndToEnd, AServerThatNeverAnswersNeitherHoldsUpTheConnectionQueryNorTheStop) {
    kc::test::UnansweredListener unanswered;
    if (!unanswered.ready()) GTEST_SKIP() << "this system answers connections beyond the accept queue";
    kc::test::addTcpLink(db, unanswered.port());
    instance = kc::test::startLinkedInstance(api, db);
    ASSERT_NE(instance, nullptr);
    // Each query waits at most for the call the protocol thread is in; a
    // generous bound, far below the open's 10 s wait.
    kc::test::ConnectionQueries queries = kc::test::queryConnection(api, instance, 1500);
    EXPECT_TRUE(queries.neverConnected);
    std::int64_t longest = queries.longestMs;
    EXPECT_LT(longest, 1000);
    std::int64_t start = kc::test::realMs();
    api.protoStop(instance);
    std::int64_t stopMs = kc::test::realMs() - start;
    EXPECT_LT(stopMs, 1000);
    EXPECT_EQ(api.protoIsRunning(instance), 0);
    std::printf("longest protoIsConnected %d ms, protoStop %d ms\n", static_cast<int>(longest),
                static_cast<int>(stopMs));
}

}  // namespace
