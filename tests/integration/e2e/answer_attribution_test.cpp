// A KA names no request, so the module must never let one answer reach
// another request: a keycard system slower than the module waits, a stop
// while a card is made, a torn record, a link that breaks after every
// request. Each case compares every outcome the host was told with the
// simulator's own record of which received record each answer was for.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "attribution_check.h"
#include "fake_host.h"
#include "key_request_builder.h"
#include "hostkit/protocol_module.h"
#include "log/messages.h"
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

    struct LogLine {
        std::string message;
        std::string detail;
    };

    // This instance's lines in today's protocol log (beside the test
    // program, named after it), told from other tests' by the address
    // column: the simulator's port is this test's own.
    std::vector<LogLine> protocolLog() const {
        kc::platform::LocalTime t = kc::platform::localTime();
        char day[16];
        std::snprintf(day, sizeof day, "%04d%02d%02d", t.year, t.month, t.day);
        std::ifstream in(kc::test::binaryDirectory() + "/kc_e2e_tests.log." + day, std::ios::binary);
        const std::string address = "127.0.0.1:" + std::to_string(simulator->port());
        std::vector<LogLine> lines;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::vector<std::string> columns;
            std::stringstream split(line);
            for (std::string column; std::getline(split, column, '\t');) columns.push_back(column);
            if (columns.size() < 6 || columns[0] != "Vidi" || columns[1] != address) continue;
            lines.push_back({columns[5], columns.size() > 6 ? columns[6] : std::string()});
        }
        return lines;
    }

    std::size_t linesStartingWith(const std::string& prefix) const {
        std::size_t n = 0;
        for (const LogLine& l : protocolLog()) n += l.message.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    // Every record the simulator answered more than once made a second card
    // (or a second cancellation): the log names its request ("room N") with
    // the line for its kind; a request sent once has no such line.
    void expectEverySecondCardNamed() {
        const std::string card = prefixOf(kc::text::kSecondCardMayExistFormat.c_str());
        const std::string cancel = prefixOf(kc::text::kCancelMayBeRepeatedFormat.c_str());
        std::map<std::string, int> answered, sends;
        for (const kc::sim::RequestSeen& seen : record.all()) {
            ++sends[seen.body];
            if (seen.action == kc::sim::RequestAction::AnsweredOk ||
                seen.action == kc::sim::RequestAction::AnsweredError) {
                ++answered[seen.body];
            }
        }
        std::vector<LogLine> log = protocolLog();
        for (const auto& entry : sends) {
            const std::string& body = entry.first;
            std::size_t rn = body.find("|RN");
            ASSERT_NE(rn, std::string::npos) << body;
            const std::string room = "room " + body.substr(rn + 3, body.find('|', rn + 3) - rn - 3);
            const std::string& prefix = body.compare(0, 3, "KD|") == 0 ? cancel : card;
            std::size_t named = 0, namedAtAll = 0;
            for (const LogLine& l : log) {
                if (l.detail != room) continue;
                bool either = l.message.compare(0, card.size(), card) == 0 ||
                              l.message.compare(0, cancel.size(), cancel) == 0;
                namedAtAll += either;
                named += either && l.message.compare(0, prefix.size(), prefix) == 0;
            }
            if (answered[body] >= 2) {
                EXPECT_GE(named, 1u) << "the second card for " << room << " is named nowhere";
            }
            if (entry.second == 1) {
                EXPECT_EQ(namedAtAll, 0u) << room << " went out once";
            }
        }
    }

    static std::string prefixOf(const std::string& format) { return format.substr(0, format.find('%')); }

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

// A keycard system slower than TIMEOUT KR makes a card for every send it
// answers: each one the simulator made beyond the first is named in the log
// where the answer was taken, as a card (KR) or a cancellation (KD).
TEST_F(AnswerAttribution, EverySecondCardTheSimulatorMadeIsNamedInTheLog) {
    script("* delay 1400 ok\n"
           "904 ok\n");
    startSimulator();
    db.describeByRoom();
    request("KRN", "901");
    request("KRD", "902");
    request("KD", "903");
    request("KRN", "904");
    startProtocol({{"TIMEOUT KR", "1"}, {"TIMEOUT", "1"}, {"RETRY", "3"}});
    ASSERT_TRUE(allReleased());
    for (const auto& r : requests) EXPECT_EQ(kindOf(*r), check::Kind::Completed);
    expectEveryOutcomeTrue();
    EXPECT_GE(record.duplicateCards(), 3);
    expectEverySecondCardNamed();
}

// A late answer in the same write as the keycard system's LA is never
// credited: every request gets its own answer.
TEST_F(AnswerAttribution, AnAnswerThatComesWithTheLaIsNeverCredited) {
    options.answerWithLa = "STALE";
    startSimulator();
    request("KRN", "911");
    request("KD", "912");
    startProtocol({});
    ASSERT_TRUE(allReleased());
    for (const auto& r : requests) {
        EXPECT_EQ(kindOf(*r), check::Kind::Completed);
        EXPECT_NE(check::outcomeOf(db, r->request()).value, "STALE");
    }
    EXPECT_GE(simulator->counters().extraAnswersSent, 1);
    expectEveryOutcomeTrue();
}

// Two KAs for one KR in one write: the second is owed to no send, so the
// requests after it still get their own answers (over a restarted link).
TEST_F(AnswerAttribution, ASecondKaForOneKrDoesNotShiftTheLaterAnswers) {
    options.doubleAnswerEvery = 2;
    startSimulator();
    for (const char* room : {"921", "922", "923", "924", "925"}) request("KRN", room);
    startProtocol({});
    ASSERT_TRUE(allReleased());
    for (const auto& r : requests) EXPECT_EQ(kindOf(*r), check::Kind::Completed);
    expectEveryOutcomeTrue();
    EXPECT_EQ(simulator->counters().extraAnswersSent, 2);
    EXPECT_GE(linesStartingWith(kc::text::kAnswerUnknownRequest.c_str()), 2u);
    EXPECT_GE(simulator->counters().connections, 3);
}

// Line noise cuts the keycard system's LA, which begins a link start only on
// a new connection: the module opens one itself and the request is served.
TEST_F(AnswerAttribution, ATornLaIsFollowedByAServedRequestWithoutThePeersHelp) {
    options.tornLaConnections = 1;
    startSimulator();
    HostRequest& r = request("KRN", "931");
    startProtocol({{"TIMEOUT INIT", "2"}});
    std::int64_t began = kc::test::realMs();
    ASSERT_TRUE(allReleased(30000));
    EXPECT_EQ(kindOf(r), check::Kind::Completed);
    EXPECT_LT(kc::test::realMs() - began, 15000);
    EXPECT_EQ(simulator->counters().tornLaSent, 1);
    EXPECT_GE(simulator->counters().connections, 2);
    EXPECT_EQ(linesStartingWith(kc::text::kReconnectAfterFailedInit.c_str()), 1u);
    expectEveryOutcomeTrue();
}

// 100 KB of STX before every answer: a few lines, not one per byte, and no
// request waits for them.
TEST_F(AnswerAttribution, HundredKilobytesOfStxCostABoundedNumberOfLines) {
    options.stxBurstBytes = 100000;
    startSimulator();
    request("KRN", "941");
    request("KRN", "942");
    startProtocol({{"TIMEOUT KR", "10"}});
    std::int64_t began = kc::test::realMs();
    ASSERT_TRUE(allReleased());
    for (const auto& r : requests) EXPECT_EQ(kindOf(*r), check::Kind::Completed);
    EXPECT_LT(kc::test::realMs() - began, 20000);
    expectEveryOutcomeTrue();
    const std::size_t first = linesStartingWith(kc::text::kBrokenRecord.c_str());
    const std::size_t sums = linesStartingWith(prefixOf(kc::text::kBrokenRecordsSinceFirstFormat.c_str()));
    EXPECT_GE(first, 1u);
    EXPECT_LE(first + sums, 4u);  // per burst: its first torn record, then the sum
}

// A link that breaks after every KR: the keycard system reads 10 KRs at
// most before the give-up, with RETRY 1 as with 3.
TEST_F(AnswerAttribution, ALinkThatBreaksAfterEveryKrCarriesTenSendsAtMost) {
    options.resetAfter = 1;
    startSimulator();
    HostRequest& r = request("KRN", "951");
    startProtocol({{"TIMEOUT KR", "2"}, {"RETRY", "1"}});
    ASSERT_TRUE(allReleased(180000));
    EXPECT_EQ(kindOf(r), check::Kind::GivenUp);
    EXPECT_EQ(simulator->counters().of(kc::host::RequestTypeId::Krn), 10);
}

}  // namespace
