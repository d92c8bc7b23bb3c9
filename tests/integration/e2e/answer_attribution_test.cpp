// A KA names no request, so the module must never let one answer reach
// another request: a keycard system slower than the module waits, a stop
// while a card is made, a torn record, a link that breaks after every
// request. Each case compares every outcome the host was told with the
// simulator's own record of which received record each answer was for.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "attribution_check.h"
#include "fake_host.h"
#include "key_request_builder.h"
#include "hostkit/protocol_module.h"
#include "platform/platform.h"
#include "room_answers.h"
#include "simulator.h"
#include "test_paths.h"
#include "wait.h"

namespace {

using kc::test::FakeDatabase;
using kc::test::HostRequest;
using kc::test::RequestBuilder;
using kc::test::waitUntil;
namespace check = kc::test::attribution;

class AnswerAttribution : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(loaded.load(kc::test::libraryPath("kc_protocol"))) << loaded.error();
        options.quiet = true;
        options.traceSink = [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(mutex);
            trace.push_back(line);
        };
        options.requestSink = [this](const kc::sim::RequestSeen& seen) { record.add(seen); };
    }

    void script(const std::string& lines) {
        std::string error;
        ASSERT_TRUE(kc::sim::parseRoomAnswers(lines, &options.roomAnswers, &error)) << error;
    }

    void startSimulator() {
        simulator = std::make_unique<kc::sim::Simulator>(options);
        ASSERT_TRUE(simulator->start());
    }

    HostRequest& request(const char* type, const char* room) {
        requests.push_back(std::make_unique<HostRequest>(RequestBuilder(type).room(room).build()));
        db.queueRequest(requests.back()->request());
        return *requests.back();
    }

    void startProtocol(const std::vector<std::pair<std::string, std::string>>& extra) {
        db.addParameter("COMM DLL", kc::test::libraryPath("kc_comm_tcp"));
        db.addParameter("TCP/IP SERVER", "127.0.0.1");
        db.addParameter("TCP/IP PORT", std::to_string(simulator->port()));
        db.addParameter("FREQ", "0");
        for (const auto& p : extra) db.addParameter(p.first, p.second);
        instance = api.protoCreate();
        ASSERT_NE(instance, nullptr);
        ASSERT_EQ(api.protoAddDatabase(instance, db.record(), 1, 0), 0);
        ASSERT_EQ(api.protoStart(instance, 1, 0, 0), 0);
    }

    bool allReleased(std::int64_t limitMs = 90000) {
        return waitUntil([&] {
            for (const auto& r : requests) {
                if (check::outcomeOf(db, r->request()).kind == check::Kind::Open) return false;
            }
            return true;
        }, limitMs);
    }

    // Every outcome the host was told against the simulator's record.
    void expectEveryOutcomeTrue() {
        // The simulator notes an answer just after it sent it, so the module
        // may have told the host before the note is made: first every record
        // the simulator received has its note.
        waitUntil([&] {
            return static_cast<std::int64_t>(record.all().size()) >= simulator->counters().requests;
        });
        std::vector<KeyRequest*> all;
        for (const auto& r : requests) all.push_back(r->request());
        for (const std::string& problem : check::misattributions(db, all, record.all())) {
            ADD_FAILURE() << problem;
        }
    }

    check::Kind kindOf(HostRequest& r) { return check::outcomeOf(db, r.request()).kind; }

    void TearDown() override {
        if (instance) api.protoDelete(instance);
        if (simulator) simulator->stop();
        if (HasFailure()) {
            std::lock_guard<std::mutex> guard(mutex);
            for (const auto& line : trace) std::printf("%s\n", line.c_str());
        }
    }

    kc::hostkit::ProtocolModule loaded;
    const kc::hostkit::ProtocolExports& api = loaded.exports();
    kc::sim::Options options;
    std::mutex mutex;
    std::vector<std::string> trace;
    check::SimulatorRecord record;
    std::unique_ptr<kc::sim::Simulator> simulator;
    FakeDatabase db;
    std::vector<std::unique_ptr<HostRequest>> requests;
    ProtocolInstance* instance = nullptr;
};

// 1. Room 105 takes longer than all its sends together; its late answer must
// not cancel the key of room 103.
TEST_F(AnswerAttribution, LateAnswerToAGivenUpRequestDoesNotCompleteTheNext) {
    script("105 delay 3500 ok\n");
    startSimulator();
    HostRequest& slow = request("KRN", "105");
    HostRequest& next = request("KD", "103");
    startProtocol({{"TIMEOUT KR", "1"}, {"TIMEOUT", "1"}, {"RETRY", "1"}});
    ASSERT_TRUE(allReleased());
    EXPECT_EQ(kindOf(slow), check::Kind::GivenUp);
    EXPECT_EQ(kindOf(next), check::Kind::Completed);
    expectEveryOutcomeTrue();
}

// 2. Every request is sent twice while its first send is still being made:
// each is completed with an answer to its own record, none with the one
// before's.
TEST_F(AnswerAttribution, ResendWhileTheFirstIsMadeDoesNotShiftTheAnswers) {
    script("* delay 1400 ok\n");
    startSimulator();
    request("KRN", "201");
    request("KRD", "202");
    request("KD", "203");
    startProtocol({{"TIMEOUT KR", "1"}, {"TIMEOUT", "1"}, {"RETRY", "3"}});
    ASSERT_TRUE(allReleased());
    for (const auto& r : requests) EXPECT_EQ(kindOf(*r), check::Kind::Completed);
    expectEveryOutcomeTrue();
}

// 3. Only room 103 is slow; the requests of rooms 101 and 102 after it get
// their own answers, and an ordinary room is not given up.
TEST_F(AnswerAttribution, OneSlowRoomDoesNotBreakTheOthers) {
    script("103 delay 2600 error Soba 103 nije spremna\n"
           "101 ok\n"
           "102 error Kartica 102 je blokirana\n");
    startSimulator();
    HostRequest& slow = request("KRN", "103");
    HostRequest& krn = request("KRN", "101");
    HostRequest& kd = request("KD", "101");
    HostRequest& ordinary = request("KRO", "102");
    startProtocol({{"TIMEOUT KR", "1"}, {"TIMEOUT", "1"}, {"RETRY", "1"}});
    ASSERT_TRUE(allReleased());
    EXPECT_EQ(kindOf(slow), check::Kind::GivenUp);
    EXPECT_EQ(kindOf(krn), check::Kind::Completed);
    EXPECT_EQ(kindOf(kd), check::Kind::Completed);
    EXPECT_EQ(kindOf(ordinary), check::Kind::Failed);
    expectEveryOutcomeTrue();
}

// 4. A stop while the card is being made waits for its answer: the host is
// told the outcome and does not offer the request again.
TEST_F(AnswerAttribution, StopWhileACardIsMadeWaitsForItsAnswer) {
    script("301 delay 1500 ok\n");
    startSimulator();
    HostRequest& r = request("KRN", "301");
    startProtocol({});
    ASSERT_TRUE(waitUntil([&] { return simulator->counters().requests >= 1; }, 60000));
    std::int64_t began = kc::test::realMs();
    api.protoStop(instance);
    std::int64_t stopMs = kc::test::realMs() - began;
    EXPECT_EQ(kindOf(r), check::Kind::Completed);
    EXPECT_LT(stopMs, 5000 + 2000);  // within TIMEOUT STOP (5 s by default), generously
    expectEveryOutcomeTrue();
}

// 4b. TIMEOUT STOP 0 keeps the stop short: the request is released without an
// outcome, as a request sent without an answer.
TEST_F(AnswerAttribution, WithoutAStopWaitTheSentRequestIsReleased) {
    script("302 delay 3000 ok\n");
    startSimulator();
    HostRequest& r = request("KRN", "302");
    startProtocol({{"TIMEOUT STOP", "0"}});
    ASSERT_TRUE(waitUntil([&] { return simulator->counters().requests >= 1; }, 60000));
    api.protoStop(instance);
    EXPECT_EQ(kindOf(r), check::Kind::Released);
}

// 4c. A card that is never answered holds the stop for TIMEOUT STOP (5 s by
// default) and hardly longer: the request is released without an outcome.
TEST_F(AnswerAttribution, AStopWaitsTimeoutStopForAnAnswerThatNeverComes) {
    script("303 silent\n");
    startSimulator();
    HostRequest& r = request("KRN", "303");
    startProtocol({});
    ASSERT_TRUE(waitUntil([&] { return simulator->counters().requests >= 1; }, 60000));
    std::int64_t began = kc::test::realMs();
    api.protoStop(instance);
    std::int64_t stopMs = kc::test::realMs() - began;
    EXPECT_EQ(kindOf(r), check::Kind::Released);
    EXPECT_GE(stopMs, 5000);
    EXPECT_LT(stopMs, 5000 + 2000);
    std::printf("protoStop with a card out and no answer: %d ms\n", static_cast<int>(stopMs));
}

// 5. The stop comes between the halves of a KA (the simulator writes each
// record in three pieces 130 ms apart): the halves are joined, not lost.
TEST_F(AnswerAttribution, HalfAKaAtTheStopIsJoinedWithItsRest) {
    script("401 ok\n");
    options.splitRecords = true;
    options.splitPauseMs = 130;
    startSimulator();
    HostRequest& r = request("KRN", "401");
    startProtocol({});
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& w : simulator->wire()) {
            if (w.sent && !w.isRecord && w.bytes.size() >= 2 && w.bytes.compare(0, 2, "\x02K") == 0) {
                return true;
            }
        }
        return false;
    }, 60000));
    api.protoStop(instance);
    EXPECT_EQ(kindOf(r), check::Kind::Completed);
    expectEveryOutcomeTrue();
}

// 6. A lone STX after every answer: while the link is idle it does not hold
// the next request back, and just before the next KA it does not swallow it.
TEST_F(AnswerAttribution, StrayStxNeitherHoldsTheNextRequestNorSwallowsItsAnswer) {
    script("* stray-stx ok\n");
    startSimulator();
    for (const char* room : {"501", "502", "503", "504"}) request("KRN", room);
    startProtocol({{"TIMEOUT KR", "10"}, {"RETRY", "3"}});
    std::int64_t began = kc::test::realMs();
    ASSERT_TRUE(allReleased());
    for (const auto& r : requests) EXPECT_EQ(kindOf(*r), check::Kind::Completed);
    EXPECT_EQ(record.resends(), 0);  // no answer was lost
    EXPECT_LT(kc::test::realMs() - began, 20000);  // a hang check: no request waited for a record
    expectEveryOutcomeTrue();
}

// The link breaks on every request for a while (more often than RETRY
// allows sends): sends the keycard system could not answer do not count, so
// the request is served once the link holds.
TEST_F(AnswerAttribution, FlappingLinkDoesNotGiveTheRequestUp) {
    options.resetAfter = 1;
    startSimulator();
    HostRequest& r = request("KRN", "601");
    startProtocol({{"TIMEOUT KR", "2"}, {"RETRY", "2"}});
    ASSERT_TRUE(waitUntil([&] { return simulator->counters().resetBySimulator >= 5; }, 60000));
    kc::sim::Options calm = options;
    calm.resetAfter = 0;
    simulator->setOptions(calm);
    ASSERT_TRUE(allReleased());
    EXPECT_EQ(kindOf(r), check::Kind::Completed);
    expectEveryOutcomeTrue();
}

// A resend that the keycard system answers differently: the request gets
// one of its own answers, and the next request none of them.
TEST_F(AnswerAttribution, DifferentAnswerToAResendStaysWithItsRequest) {
    script("701 ignore-first delay 200 ok resend error Kartica 701 je vec izradena\n"
           "702 ok\n");
    startSimulator();
    HostRequest& first = request("KRN", "701");
    HostRequest& second = request("KRN", "702");
    startProtocol({{"TIMEOUT KR", "1"}, {"RETRY", "2"}});
    ASSERT_TRUE(allReleased());
    EXPECT_EQ(kindOf(first), check::Kind::Failed);
    EXPECT_EQ(kindOf(second), check::Kind::Completed);
    expectEveryOutcomeTrue();
}

}  // namespace
