// What the module knows about answers and says about them: a resend that is
// answered may have made a second card, an answer no send is owed puts the
// count off until the link is restarted, what comes with the link start's LA
// is never an answer, a failed link start gets a new connection, and torn
// records are summed. Time is simulated.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "key_request_builder.h"
#include "log/messages.h"
#include "protocol_fixture.h"
#include "wait.h"

namespace kc::test {
namespace {

using Served = ServedProtocol;

std::string formatted(const char* format, int value) {
    char line[1100];
    std::snprintf(line, sizeof line, format, value);
    return line;
}

std::vector<LogEntry> entriesWith(ProtocolFixture& f, const std::string& message) {
    std::vector<LogEntry> found;
    for (const LogEntry& e : f.log().entries()) {
        if (e.message == message) found.push_back(e);
    }
    return found;
}

struct RepeatedSendCase {
    const char* name;
    const char* type;
    int answerAfterMs;    // after the first send; TIMEOUT KR and TIMEOUT are 1 s
    const char* answer;
    int sends;            // 1: nothing to say
    bool cancellation;    // the KD wording
};
void PrintTo(const RepeatedSendCase& c, std::ostream* os) { *os << c.name; }

class RepeatedSends : public ::testing::TestWithParam<RepeatedSendCase> {};

// Whichever send an answer ends, every send the keycard system read may have
// been carried out: the line names the request and how many sends went out.
TEST_P(RepeatedSends, AnsweredAfterAResendIsNamedAtTheAnswer) {
    const RepeatedSendCase& c = GetParam();
    Served s({}, {{"TIMEOUT KR", "1"}, {"TIMEOUT", "1"}, {"RETRY", "3"}});
    s.f.db().setDescription("soba 201");
    s.f.comm().deliver(c.answer, c.answerAfterMs);
    HostRequest r = RequestBuilder(c.type).room("201").build();
    ASSERT_TRUE(s.serve(r.request()));
    const std::string card = formatted(text::kSecondCardMayExistFormat.c_str(), c.sends);
    const std::string cancel = formatted(text::kCancelMayBeRepeatedFormat.c_str(), c.sends);
    std::vector<LogEntry> lines = entriesWith(s.f, c.cancellation ? cancel : card);
    if (c.sends < 2) {
        EXPECT_TRUE(entriesWith(s.f, card).empty());
        EXPECT_TRUE(entriesWith(s.f, cancel).empty());
        return;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].detail, "soba 201");
    EXPECT_TRUE(entriesWith(s.f, c.cancellation ? card : cancel).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RepeatedSends,
    ::testing::Values(
        RepeatedSendCase{"KrAtTheFirstSend", "KRN", 0, "\x02KA|ASOK|$21|\x03", 1, false},
        RepeatedSendCase{"KrAfterOneResend", "KRN", 1500, "\x02KA|ASOK|$21|\x03", 2, false},
        RepeatedSendCase{"KrAfterTwoResends", "KRO", 2500, "\x02KA|ASOK|$21|\x03", 3, false},
        RepeatedSendCase{"KrErrorAfterAResend", "KRD", 1500, "\x02KA|ASER|CTne|\x03", 2, false},
        RepeatedSendCase{"KdAfterOneResend", "KD", 1500, "\x02KA|ASOK|$2|\x03", 2, true}),
    [](const ::testing::TestParamInfo<RepeatedSendCase>& info) { return std::string(info.param.name); });

// A broken link after the send forced the resend: still a possible second card.
TEST(RepeatedSends, AfterABreakTheAnsweredResendIsNamedToo) {
    Served s({}, {{"TIMEOUT KR", "1"}, {"RETRY", "1"}});
    s.f.comm().deliverResult(-1);
    s.f.comm().deliver(framed("KA|ASOK|$27|"));
    HostRequest r = RequestBuilder("KRN").room("202").build();
    ASSERT_TRUE(s.serve(r.request()));
    EXPECT_EQ(s.f.db().completedValues(), (std::vector<std::string>{"7"}));
    EXPECT_EQ(entriesWith(s.f, formatted(text::kSecondCardMayExistFormat.c_str(), 2)).size(), 1u);
}

// A KD given up: the keys may or may not have been cancelled; nothing is said
// about a card made.
TEST(GivenUp, AKdSaysItsKeysMayBeCancelled) {
    for (const char* type : {"KD", "KRN"}) {
        SCOPED_TRACE(type);
        Served s({}, {{"TIMEOUT KR", "1"}, {"TIMEOUT", "1"}, {"RETRY", "0"}});
        HostRequest r = RequestBuilder(type).room("203").build();
        ASSERT_TRUE(s.serve(r.request()));
        const bool kd = std::string(type) == "KD";
        EXPECT_EQ(s.f.logCount(text::kKeysMayBeCancelled.c_str()), kd ? 1u : 0u);
        EXPECT_EQ(s.f.logCount(text::kCardMayBeMade.c_str()), kd ? 0u : 1u);
    }
}

// A late answer in the same segment as the LA that ends the link start is
// not left for the first request to take.
TEST(LinkStart, AnAnswerInTheSegmentOfTheLaIsNeverTaken) {
    SimulatedTime time;
    ProtocolFixture f;
    f.parameter("FREQ", "0");
    f.comm().deliver(lsRecord());
    f.comm().deliver(laRecord() + framed("KA|ASOK|$2STALE|") + framed("LD|DA270102|TI040000|"));
    f.comm().deliver(framed("KA|ASOK|$2OWN|"));
    HostRequest r = RequestBuilder("KRN").room("204").build();
    f.db().queueRequest(r.request());
    ASSERT_EQ(f.start(), 0);
    ASSERT_TRUE(released(f.db(), r.request()));
    f.stop();
    EXPECT_EQ(f.db().completedValues(), (std::vector<std::string>{"OWN"}));
    EXPECT_EQ(f.logCount(text::kNotAllowedDuringInit.c_str()), 1u);
    EXPECT_EQ(f.logCount(text::kGotLd.c_str()), 1u);
}

// A KA while nothing is sent: the next request goes out on a new link.
TEST(UnowedAnswer, WhileIdleRestartsTheLinkBeforeTheNextRequest) {
    Served s({framed("KA|ASOK|$2IDLE|"), lsRecord(), laRecord()});
    ASSERT_EQ(s.f.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return s.f.logCount(text::kLinkInitDone.c_str()) == 2; }));
    HostRequest r = RequestBuilder("KRN").room("205").build();
    s.f.db().queueRequest(r.request());
    ASSERT_TRUE(waitUntil([&] { return s.f.sentTypes().size() >= 8; }));
    s.f.comm().deliver(framed("KA|ASOK|$2OWN|"));
    ASSERT_TRUE(released(s.f.db(), r.request()));
    s.f.stop();
    EXPECT_EQ(s.f.db().completedValues(), (std::vector<std::string>{"OWN"}));
    EXPECT_EQ(s.f.logCount(text::kAnswerUnknownRequest.c_str()), 1u);
    EXPECT_EQ(s.f.logCount(text::kLinkRestart.c_str()), 1u);
    std::vector<std::string> expected{"LS", "LA", "LA", "LE", "LS", "LA", "LA", "KRN", "LE"};
    EXPECT_EQ(s.f.sentTypes(), expected);
}

// Two KAs for one KR in one segment: the second is owed to no send, so the
// next request does not take it; it goes out on a new link.
TEST(UnowedAnswer, ASecondKaInTheBufferDoesNotShiftTheNextAnswer) {
    Served s({framed("KA|ASOK|$2A|") + framed("KA|ASOK|$2A|"), lsRecord(), laRecord(),
              framed("KA|ASOK|$2B|")});
    HostRequest a = RequestBuilder("KRN").room("206").build();
    HostRequest b = RequestBuilder("KRN").room("207").build();
    s.f.db().queueRequest(a.request());
    ASSERT_TRUE(s.serve(b.request()));
    EXPECT_EQ(s.f.db().completedValues(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(s.f.logCount(text::kAnswerUnknownRequest.c_str()), 1u);
    std::vector<std::string> expected{"LS", "LA", "LA", "KRN", "LE", "LS", "LA", "LA", "KRN", "LE"};
    EXPECT_EQ(s.f.sentTypes(), expected);
}

// The peer's LA is cut short and the keycard system begins a link start only
// on a new connection: the module opens one itself and says so.
TEST(LinkStart, AfterATornLaANewConnectionIsOpened) {
    SimulatedTime time;
    ProtocolFixture f;
    f.parameter("FREQ", "0");
    f.parameter("TIMEOUT INIT", "2");
    f.comm().deliver(lsRecord());
    f.comm().deliver(std::string("\x02LA|DA27"));
    f.comm().deliver(lsRecord(), 3000);
    f.comm().deliver(laRecord());
    f.comm().deliver(framed("KA|ASOK|$2OWN|"));
    HostRequest r = RequestBuilder("KRN").room("208").build();
    f.db().queueRequest(r.request());
    ASSERT_EQ(f.start(), 0);
    ASSERT_TRUE(released(f.db(), r.request()));
    f.stop();
    EXPECT_EQ(f.db().completedValues(), (std::vector<std::string>{"OWN"}));
    EXPECT_EQ(f.comm().countOf("commOpen"), 2u);
    EXPECT_EQ(f.logCount(text::kLinkInitFailed.c_str()), 1u);
    EXPECT_EQ(f.logCount(text::kReconnectAfterFailedInit.c_str()), 1u);
}

// 100 KB of STX: two lines (the first torn record, then the sum when the
// answer ends the run), and the answer after it is taken.
TEST(TornRecords, ABurstIsSummedInTwoLines) {
    Served s({std::string(100000, '\x02') + framed("KA|ASOK|$2OWN|")});
    HostRequest r = RequestBuilder("KRN").room("209").build();
    ASSERT_TRUE(s.serve(r.request()));
    EXPECT_EQ(s.f.db().completedValues(), (std::vector<std::string>{"OWN"}));
    EXPECT_EQ(s.f.logCount(text::kBrokenRecord.c_str()), 1u);
    char sum[128];
    std::snprintf(sum, sizeof sum, text::kBrokenRecordsSinceFirstFormat.c_str(), 99999LL);
    EXPECT_EQ(s.f.logCount(sum), 1u);
}

// Noise that goes on: a sum at most once a minute, and the rest when the
// connection ends; the run begins with one line of its own.
TEST(TornRecords, ALongRunIsSummedOnceAMinuteAndAtTheEnd) {
    Served s({});
    for (int i = 0; i < 30; ++i) s.f.comm().deliver(std::string(1000, '\x02'), 5000);
    const std::string format(text::kBrokenRecordsSinceFirstFormat.c_str());
    const std::string prefix = format.substr(0, format.find('%'));
    auto sums = [&] {
        std::vector<long long> found;
        for (const LogEntry& e : s.f.log().entries()) {
            if (e.message.compare(0, prefix.size(), prefix) == 0) {
                found.push_back(std::atoll(e.message.c_str() + prefix.size()));
            }
        }
        return found;
    };
    const std::int64_t began = s.time.now();
    ASSERT_EQ(s.f.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return sums().size() >= 2; }));
    const std::int64_t elapsedMs = s.time.now() - began;
    s.f.stop();
    std::vector<long long> found = sums();
    EXPECT_EQ(s.f.logCount(text::kBrokenRecord.c_str()), 1u);
    // One a minute, one at the close.
    EXPECT_LE(found.size(), static_cast<std::size_t>(elapsedMs / 60000 + 2));
    long long total = 0;
    for (long long n : found) {
        EXPECT_GT(n, 0);
        total += n;
    }
    EXPECT_LT(total, 30000);
}

}  // namespace
}  // namespace kc::test
