// Whose answer a KA is: the link restart after a give-up or an answered
// resend, the stop's wait for a sent request's answer, a record torn by an
// STX, and sends over a broken link. Time is simulated; the test module's
// delivery delays follow it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "key_request_builder.h"
#include "nothrow_failure.h"
#include "log/messages.h"
#include "protocol/protocol_instance.h"
#include "protocol_fixture.h"
#include "wait.h"

namespace kc::test {
namespace {

using Served = ServedProtocol;

std::size_t countType(const std::vector<std::string>& types, const std::string& type) {
    std::size_t n = 0;
    for (const auto& t : types) n += t == type;
    return n;
}

// The answer to the given-up KRN comes during the new link start; it is not
// taken for the KD sent after it.
TEST(LinkRestart, AfterAGiveUpALateAnswerCannotCompleteTheNextRequest) {
    Served s({}, {{"TIMEOUT KR", "1"}, {"TIMEOUT", "1"}, {"RETRY", "0"}});
    s.f.comm().deliver(framed("KA|ASOK|$2LATE|"), 2500);
    s.f.comm().deliver(lsRecord());
    s.f.comm().deliver(laRecord());
    s.f.comm().deliver(framed("KA|ASOK|$2OWN|"));
    HostRequest slow = RequestBuilder("KRN").room("105").build();
    HostRequest next = RequestBuilder("KD").room("103").build();
    s.f.db().queueRequest(slow.request());
    ASSERT_TRUE(s.serve(next.request()));
    EXPECT_EQ(s.f.db().completedValues(), (std::vector<std::string>{"OWN"}));
    // LE and a new connection between the given-up KRN and the KD.
    std::vector<std::string> sent = s.f.sentTypes();
    std::vector<std::string> expected{"LS", "LA", "LA", "KRN", "LE", "LS", "LA", "LA", "KD", "LE"};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(s.f.comm().countOf("commOpen"), 2u);
    EXPECT_EQ(s.f.logCount(text::kLinkRestart.c_str()), 1u);
    EXPECT_EQ(s.f.logCount(text::kCardMayBeMade.c_str()), 1u);
}

// The first send's answer came after the resend: the resend's answer may
// still come, so the next request waits for a new link.
TEST(LinkRestart, AfterAnAnsweredResendTheNextRequestGoesOutOnANewLink) {
    Served s({}, {{"TIMEOUT KR", "1"}, {"RETRY", "3"}});
    s.f.comm().deliver(framed("KA|ASOK|$2FIRST|"), 1500);
    s.f.comm().deliver(lsRecord());
    s.f.comm().deliver(laRecord());
    s.f.comm().deliver(framed("KA|ASOK|$2SECOND|"));
    HostRequest a = RequestBuilder("KRN").room("201").build();
    HostRequest b = RequestBuilder("KRO").room("202").build();
    s.f.db().queueRequest(a.request());
    ASSERT_TRUE(s.serve(b.request()));
    EXPECT_EQ(s.f.db().completedValues(), (std::vector<std::string>{"FIRST", "SECOND"}));
    std::vector<std::string> expected{"LS", "LA", "LA", "KRN", "KRN", "LE", "LS", "LA", "LA", "KRO", "LE"};
    EXPECT_EQ(s.f.sentTypes(), expected);
}

// A request answered at its first send leaves nothing owed: no restart.
TEST(LinkRestart, NoneAfterAnAnswerToTheOnlySend) {
    Served s({framed("KA|ASOK|$21|"), framed("KA|ASOK|$22|")});
    HostRequest a = RequestBuilder("KRN").room("1").build();
    HostRequest b = RequestBuilder("KD").room("2").build();
    s.f.db().queueRequest(a.request());
    ASSERT_TRUE(s.serve(b.request()));
    EXPECT_EQ(s.f.sentTypes(), (std::vector<std::string>{"LS", "LA", "LA", "KRN", "KD", "LE"}));
    EXPECT_EQ(s.f.logCount(text::kLinkRestart.c_str()), 0u);
}

struct StopWaitCase {
    const char* name;
    const char* timeoutStop;  // null: the default
    int answerAfterMs;        // after the stop request
    bool completed;
    const char* logged;       // the line about the request at the stop; null: none
};
void PrintTo(const StopWaitCase& c, std::ostream* os) { *os << c.name; }

class StopWait : public ::testing::TestWithParam<StopWaitCase> {};

// The stop request comes as the KRN is sent; its answer comes later.
TEST_P(StopWait, WaitsForTheAnswerUpToTimeoutStop) {
    const StopWaitCase& c = GetParam();
    std::vector<std::pair<std::string, std::string>> parameters;
    if (c.timeoutStop != nullptr) parameters.push_back({"TIMEOUT STOP", c.timeoutStop});
    Served s({}, parameters);
    HostRequest r = RequestBuilder("KRN").room("301").build();
    s.f.db().queueRequest(r.request());
    kc::StateFlag& stop = s.f.instance()->stopRequested;
    std::int64_t stopAt = -1;
    s.f.db().onCall([&](const HostCall& call) {
        if (call.operation != "describeRequest") return;
        stopAt = s.time.now();
        // Nothing else is queued now, so the answer is due answerAfterMs
        // after this moment.
        s.f.comm().deliver(framed("KA|ASOK|$2777|"), c.answerAfterMs);
        stop.set(1);
    });
    ASSERT_EQ(s.f.start(), 0);
    ASSERT_TRUE(released(s.f.db(), r.request()));
    std::int64_t releasedAt = s.time.now();
    s.f.stop();
    EXPECT_EQ(s.f.db().completedValues().size(), c.completed ? 1u : 0u);
    if (c.logged != nullptr) {
        EXPECT_EQ(s.f.logCount(c.logged), 1u);
        EXPECT_EQ(s.f.logCount(text::kCardMayBeMade.c_str()), 1u);
    }
    // TIMEOUT STOP holds a stop for at most a minute, whatever is delivered.
    std::int64_t limitMs = c.timeoutStop == nullptr ? 5000 : std::min(std::atoi(c.timeoutStop), 60) * 1000;
    EXPECT_LE(releasedAt - stopAt, limitMs + 300);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopWait,
    ::testing::Values(StopWaitCase{"AnswerWithinTheDefault", nullptr, 2000, true, nullptr},
                      StopWaitCase{"AnswerAfterTheDefault", nullptr, 7000, false,
                                   text::kSentNoAnswerBeforeStop.c_str()},
                      StopWaitCase{"AnswerWithinALongerLimit", "10", 8000, true, nullptr},
                      StopWaitCase{"NoWait", "0", 500, false, text::kSentNoAnswerBeforeStop.c_str()},
                      StopWaitCase{"AnswerWithinAMinuteOfALimitAboveIt", "999999", 59000, true, nullptr},
                      StopWaitCase{"AnswerAfterAMinuteOfALimitAboveIt", "999999", 61000, false,
                                   text::kSentNoAnswerBeforeStop.c_str()}),
    [](const auto& info) { return std::string(info.param.name); });

// The stop comes as the KA begins to arrive; its rest comes 130 ms later.
// The stop's wait joins the halves: the request is completed, not released.
TEST(HalfAnAnswer, AtTheStopIsJoinedWithItsRest) {
    Served s({});
    s.f.comm().deliver("\x02KA|ASOK|");
    s.f.comm().deliverNothing();
    s.f.comm().deliver("$2777|\x03", 130);
    HostRequest r = RequestBuilder("KRN").room("401").build();
    s.f.db().queueRequest(r.request());
    s.stopWhenDescribed();
    ASSERT_TRUE(s.runUntilReleased(r.request()));
    EXPECT_EQ(s.f.db().completedValues(), (std::vector<std::string>{"777"}));
}

// No memory for the "$2" field of a KA: the record is not whole, and an OK
// without its value is not taken as the answer (the host would get an empty
// card value); the request is sent again and its next answer counts.
TEST(RecordCutShort, ByALackOfMemoryIsNotTakenAsTheAnswer) {
    Served s({}, {{"TIMEOUT KR", "1"}, {"RETRY", "2"}});
    s.f.comm().deliver(framed("KA|ASOK|$2FIRST|"), 200);
    s.f.comm().deliver(framed("KA|ASOK|$2SECOND|"), 1500);
    HostRequest r = RequestBuilder("KRN").room("402").build();
    std::unique_ptr<NothrowFailureInTurn> failing;
    s.f.db().onCall([&](const HostCall& call) {
        // The KA's fields: its type, AS, then "$2", the third.
        if (call.operation == "describeRequest" && failing == nullptr) {
            failing = std::make_unique<NothrowFailureInTurn>(3);
        }
    });
    ASSERT_TRUE(s.serve(r.request()));
    EXPECT_EQ(s.f.db().completedValues(), (std::vector<std::string>{"SECOND"}));
    EXPECT_EQ(s.f.db().countOf("failRequest"), 0u);
    EXPECT_EQ(s.f.logCount(text::kResending.c_str()), 1u);
}

// An STX just before a KA: the torn record is logged and dropped, the KA is
// taken whole, and nothing is sent again.
TEST(TornRecord, IsLoggedAndTheKaAfterItIsTaken) {
    Served s({std::string("\x02KA|AS") + framed("KA|ASOK|$21|")});
    HostRequest r = RequestBuilder("KRN").room("501").build();
    ASSERT_TRUE(s.serve(r.request()));
    EXPECT_EQ(s.f.db().completedValues(), (std::vector<std::string>{"1"}));
    EXPECT_EQ(countType(s.f.sentTypes(), "KRN"), 1u);
    bool logged = false;
    for (const auto& e : s.f.log().entries()) {
        if (e.message == text::kBrokenRecord.c_str()) logged = e.detail == "KA";
    }
    EXPECT_TRUE(logged);
}

// With RETRY 1, three sends meet a receive error (the link broke before
// their wait ended); they do not count, and the fourth is answered.
TEST(BrokenSends, DoNotCountTowardRetry) {
    Served s({}, {{"TIMEOUT KR", "1"}, {"RETRY", "1"}});
    for (int i = 0; i < 3; ++i) s.f.comm().deliverResult(-1);
    s.f.comm().deliver(framed("KA|ASOK|$24|"));
    HostRequest r = RequestBuilder("KRN").room("601").build();
    ASSERT_TRUE(s.serve(r.request()));
    EXPECT_EQ(s.f.db().completedValues(), (std::vector<std::string>{"4"}));
    EXPECT_EQ(countType(s.f.sentTypes(), "KRN"), 4u);
    EXPECT_EQ(s.f.logCount(text::kSendNotCounted.c_str()), 3u);
    EXPECT_EQ(s.f.logCount(text::kGiveUpLog.c_str()), 0u);
}

// A link that never carries an answer still ends in a give-up, after 10
// sends in all whatever RETRY below that; with RETRY 0 a send over a broken
// link is not repeated.
TEST(BrokenSends, AreLimitedToo) {
    struct Case {
        const char* retry;
        std::size_t sends;
    };
    for (const Case& c : {Case{"0", 1}, Case{"1", 10}, Case{"3", 10}, Case{"12", 13}}) {
        SCOPED_TRACE(c.retry);
        Served s({}, {{"TIMEOUT KR", "1"}, {"RETRY", c.retry}});
        for (int i = 0; i < 40; ++i) s.f.comm().deliverResult(-1);
        HostRequest r = RequestBuilder("KRN").room("602").build();
        ASSERT_TRUE(s.serve(r.request()));
        EXPECT_EQ(s.f.logCount(text::kGiveUpLog.c_str()), 1u);
        EXPECT_EQ(countType(s.f.sentTypes(), "KRN"), c.sends);
    }
}

// Broken and unanswered sends together stay within the 10 as well.
TEST(BrokenSends, MixedWithUnansweredSendsStayWithinTen) {
    Served s({}, {{"TIMEOUT KR", "1"}, {"RETRY", "3"}});
    for (int i = 0; i < 8; ++i) s.f.comm().deliverResult(-1);
    HostRequest r = RequestBuilder("KRN").room("603").build();
    ASSERT_TRUE(s.serve(r.request()));
    EXPECT_EQ(s.f.logCount(text::kGiveUpLog.c_str()), 1u);
    EXPECT_EQ(countType(s.f.sentTypes(), "KRN"), 10u);
}

}  // namespace
}  // namespace kc::test
