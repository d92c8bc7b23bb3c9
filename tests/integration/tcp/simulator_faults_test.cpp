// Every fault the simulator can inject, seen from the module's side of the
// link: what arrives, what does not, and what the counters say.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm_tcp_fixture.h"
#include "wait.h"

namespace kc::test {
namespace {

using SimulatorFaults = CommTcpTest;

const char kRequest[] = "KRN|WSVorn|KTN|KC1|RN101|DT11:00|";

TEST_F(SimulatorFaults, DropsAndErrorsFollowTheRequestNumbers) {
    kc::sim::Options options;
    options.dropEvery = 3;
    options.errorEvery = 2;
    options.errorText = "Nema kartica";
    kc::sim::Simulator& simulator = startSimulator(options);
    auto link = connect(simulator);
    for (int i = 0; i < 7; ++i) ASSERT_GT(link->sendRecord(kRequest), 0);
    // 1 OK, 2 error, 3 dropped, 4 error, 5 OK, 6 dropped, 7 OK: a dropped
    // answer would have come before the next one.
    const std::vector<std::string> expected = {
        "KA|ASOK|$21|", "KA|ASER|CTNema kartica|", "KA|ASER|CTNema kartica|",
        "KA|ASOK|$22|", "KA|ASOK|$23|"};
    for (const std::string& body : expected) {
        std::string answer;
        ASSERT_TRUE(link->nextRecord(&answer)) << body;
        EXPECT_EQ(bodyOf(answer), body);
    }
    kc::sim::Counters counters = simulator.counters();
    EXPECT_EQ(counters.requests, 7);
    EXPECT_EQ(counters.dropped, 2);
    EXPECT_EQ(counters.answersError, 2);
    EXPECT_EQ(counters.answersOk, 3);
}

TEST_F(SimulatorFaults, AnAnswerDelayHoldsTheAnswerBack) {
    kc::sim::Options options;
    options.answerDelayMs = 150;
    kc::sim::Simulator& simulator = startSimulator(options);
    auto link = connect(simulator);
    Clock::time_point start = Clock::now();
    ASSERT_GT(link->sendRecord(kRequest), 0);
    std::string answer;
    ASSERT_TRUE(link->nextRecord(&answer));
    EXPECT_GE(msSince(start), 140);
    EXPECT_EQ(bodyOf(answer), "KA|ASOK|$21|");
}

TEST_F(SimulatorFaults, CloseAfterAnswersThenEndsTheConnectionInOrder) {
    kc::sim::Options options;
    options.closeAfter = 2;
    kc::sim::Simulator& simulator = startSimulator(options);
    auto link = connect(simulator);
    ASSERT_GT(link->sendRecord(kRequest), 0);
    ASSERT_GT(link->sendRecord("KD|WSVorn|RN101|"), 0);
    std::string answer;
    ASSERT_TRUE(link->nextRecord(&answer));
    ASSERT_TRUE(link->nextRecord(&answer));
    EXPECT_EQ(bodyOf(answer), "KA|ASOK|$22|");
    EXPECT_TRUE(link->waitBroken());
    EXPECT_EQ(simulator.counters().closedBySimulator, 1);
}

TEST_F(SimulatorFaults, ResetAfterEndsTheConnectionWithoutAnAnswer) {
    kc::sim::Options options;
    options.resetAfter = 2;
    kc::sim::Simulator& simulator = startSimulator(options);
    auto link = connect(simulator);
    ASSERT_GT(link->sendRecord(kRequest), 0);
    std::string answer;
    ASSERT_TRUE(link->nextRecord(&answer));
    ASSERT_GT(link->sendRecord(kRequest), 0);
    EXPECT_FALSE(link->nextRecord(&answer));
    EXPECT_TRUE(link->broken());
    kc::sim::Counters counters = simulator.counters();
    EXPECT_EQ(counters.resetBySimulator, 1);
    EXPECT_EQ(counters.answersOk, 1);
    EXPECT_EQ(counters.requests, 2);
}

TEST_F(SimulatorFaults, LinkEndFollowsTheAnswerAndItsEchoIsNotAnswered) {
    kc::sim::Options options;
    options.linkEndEvery = 1;
    kc::sim::Simulator& simulator = startSimulator(options);
    auto link = connect(simulator);
    std::string record;
    for (int round = 1; round <= 2; ++round) {
        ASSERT_GT(link->sendRecord(kRequest), 0);
        ASSERT_TRUE(link->nextRecord(&record));
        EXPECT_EQ(bodyOf(record), "KA|ASOK|$2" + std::to_string(round) + "|");
        ASSERT_TRUE(link->nextRecord(&record));
        EXPECT_TRUE(isLinkRecord(record, "LE")) << record;
        ASSERT_GT(link->sendRecord("LE|DA240305|TI140709|"), 0);  // the module's echo
    }
    ASSERT_TRUE(waitUntil([&] { return simulator.counters().leReceived == 2; }));
    EXPECT_EQ(simulator.counters().leSent, 2);
}

TEST_F(SimulatorFaults, LinkRecordsComeBeforeTheAnswer) {
    kc::sim::Options options;
    options.linkRecords = true;
    kc::sim::Simulator& simulator = startSimulator(options);
    auto link = connect(simulator);
    ASSERT_GT(link->sendRecord(kRequest), 0);
    std::string ld, lr, answer;
    ASSERT_TRUE(link->nextRecord(&ld));
    ASSERT_TRUE(link->nextRecord(&lr));
    ASSERT_TRUE(link->nextRecord(&answer));
    EXPECT_TRUE(isLinkRecord(ld, "LD")) << ld;
    EXPECT_TRUE(isLinkRecord(lr, "LR")) << lr;
    EXPECT_EQ(bodyOf(answer), "KA|ASOK|$21|");
    EXPECT_EQ(simulator.counters().ldSent, 1);
    EXPECT_EQ(simulator.counters().lrSent, 1);
}

TEST_F(SimulatorFaults, SplitRecordsAndStrayBytesArriveIntact) {
    kc::sim::Options options;
    options.splitRecords = true;
    options.strayBytes = true;
    options.splitPauseMs = 30;
    kc::sim::Simulator& simulator = startSimulator(options);
    auto link = connect(simulator);
    ASSERT_GT(link->sendRecord(kRequest), 0);
    std::string noise, answer;
    ASSERT_TRUE(link->nextRecord(&answer, 20000, &noise));
    EXPECT_EQ(bodyOf(answer), "KA|ASOK|$21|");
    EXPECT_EQ(noise, std::string("-- unframed text --\r\n\x15\xC8\x03", 24));

    // Byte for byte what the simulator wrote, in its order, the LS in three
    // writes, the noise in one, the answer in three.
    std::string written;
    int writes = 0;
    for (const kc::sim::WireEntry& entry : simulator.wire()) {
        if (!entry.sent) continue;
        written += entry.bytes;
        ++writes;
    }
    EXPECT_EQ(writes, 7);
    EXPECT_EQ(link->received(), written);
}

// A torn answer: the first half of the KA, no ETX, and nothing after it
// until the next request's answer comes whole.
// The request is recorded as answered (the card was made).
TEST_F(SimulatorFaults, ATornAnswerIsItsFirstHalfAndTheNextAnswerIsWhole) {
    kc::sim::Options options;
    options.tornAnswerEvery = 2;
    std::mutex mutex;
    std::vector<kc::sim::RequestSeen> seen;
    options.requestSink = [&](const kc::sim::RequestSeen& r) {
        std::lock_guard<std::mutex> guard(mutex);
        seen.push_back(r);
    };
    kc::sim::Simulator& simulator = startSimulator(options);
    auto link = connect(simulator);
    std::string answer;
    ASSERT_GT(link->sendRecord(kRequest), 0);
    ASSERT_TRUE(link->nextRecord(&answer));
    EXPECT_EQ(bodyOf(answer), "KA|ASOK|$21|");
    ASSERT_GT(link->sendRecord(kRequest), 0);
    const std::string whole = "\x02KA|ASOK|$22|\x03";
    const std::string torn = whole.substr(0, whole.size() / 2);
    ASSERT_TRUE(waitUntil([&] {
        link->receiveOnce();
        return link->pending().size() >= torn.size();
    }, 10000));
    EXPECT_EQ(link->pending(), torn);
    ASSERT_GT(link->sendRecord(kRequest), 0);
    ASSERT_TRUE(link->nextRecord(&answer));
    EXPECT_EQ(answer, torn + "\x02KA|ASOK|$23|\x03");
    EXPECT_EQ(simulator.counters().tornAnswersSent, 1);
    EXPECT_EQ(simulator.counters().answersOk, 3);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return seen.size() == 3;
    }, 10000));
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(seen[1].action, kc::sim::RequestAction::AnsweredOk);
    EXPECT_EQ(seen[1].answer, "KA|ASOK|$22|");
}

TEST_F(SimulatorFaults, AnAcceptPauseRefusesConnectionsForAWhileAfterADisconnect) {
    kc::sim::Options options;
    options.acceptPauseMs = 300;
    kc::sim::Simulator& simulator = startSimulator(options);
    auto link = connect(simulator);
    link->close();
    ASSERT_TRUE(waitUntil([&] { return !simulator.accepting(); }));
    Clock::time_point paused = Clock::now();
    EXPECT_NE(link->open(simulator.port(), "127.0.0.1", "1"), 0);

    ASSERT_TRUE(waitUntil(
        [&] {
            if (link->open(simulator.port(), "127.0.0.1", "1") == 0) return true;
            platform::sleepMs(100);
            return false;
        },
        60000));
    EXPECT_GE(msSince(paused), 250);
    std::string ls;
    ASSERT_TRUE(link->nextRecord(&ls));
    EXPECT_TRUE(isLinkRecord(ls, "LS"));
    EXPECT_EQ(simulator.counters().acceptPauses, 1);
    EXPECT_EQ(simulator.counters().connections, 2);
}

// Stretches of silence begin at every silenceEvery-th request; the sink
// hears of every request with what was done with it.
TEST_F(SimulatorFaults, SilenceStretchesAndTheSinkSeeEveryRequest) {
    struct Seen {
        std::int64_t number;
        kc::sim::RequestAction action;
        std::string value;
        std::string body;
    };
    auto seen = std::make_shared<std::vector<Seen>>();
    auto mutex = std::make_shared<std::mutex>();
    kc::sim::Options options;
    options.silenceEvery = 3;
    options.silenceLength = 2;
    options.errorEvery = 5;
    options.requestSink = [seen, mutex](const kc::sim::RequestSeen& r) {
        std::lock_guard<std::mutex> guard(*mutex);
        seen->push_back({r.number, r.action, r.value, r.body});
    };
    kc::sim::Simulator& simulator = startSimulator(options);
    auto link = connect(simulator);
    for (int i = 0; i < 8; ++i) ASSERT_GT(link->sendRecord(kRequest), 0);
    // 1 and 2 OK, 3 and 4 silent, 5 error, 6 and 7 silent, 8 OK.
    const std::vector<std::string> answers = {"KA|ASOK|$21|", "KA|ASOK|$22|",
                                              "KA|ASER|CTKartica nije izradena|", "KA|ASOK|$23|"};
    for (const std::string& body : answers) {
        std::string answer;
        ASSERT_TRUE(link->nextRecord(&answer)) << body;
        EXPECT_EQ(bodyOf(answer), body);
    }
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> guard(*mutex);
        return seen->size() == 8;
    }));
    using A = kc::sim::RequestAction;
    const std::vector<A> actions = {A::AnsweredOk, A::AnsweredOk, A::Dropped,       A::Dropped,
                                    A::AnsweredError, A::Dropped, A::Dropped,       A::AnsweredOk};
    std::lock_guard<std::mutex> guard(*mutex);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ((*seen)[i].number, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ((*seen)[i].action, actions[i]) << i;
        EXPECT_EQ((*seen)[i].body, kRequest);
    }
    EXPECT_EQ((*seen)[7].value, "3");
    EXPECT_EQ(simulator.counters().dropped, 4);
}

}  // namespace
}  // namespace kc::test
