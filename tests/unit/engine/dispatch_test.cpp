// Key requests end to end through the protocol thread: from a fake host
// database through the module and the scriptable communication module back.
// Time is simulated: the module's pauses pass at once and are asserted; the
// test waits in real time only for the thread to get somewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dispatch.h"
#include "key_request_builder.h"
#include "log/messages.h"
#include "platform/platform.h"
#include "common/text.h"
#include <algorithm>
#include <mutex>
#include "protocol/protocol_instance.h"
#include "protocol_fixture.h"
#include "request_operations.h"
#include "simulated_time.h"
#include "wait.h"

namespace kc::test {
namespace {

// Only needed by a test that scripts the link start itself instead of going through Served.
const std::string kLa = laRecord();

// Returns the first call with that operation, or null if there is none. The list is copied into
// the caller's storage and the result points into it, so it stays usable only while that vector
// lives and is not refilled. A second findCall with the same storage ends the first pointer's
// validity.
const HostCall* findCall(const FakeDatabase& db, const std::string& operation,
                         std::vector<HostCall>& storage) {
    storage = db.calls();
    for (const auto& c : storage) {
        if (c.operation == operation) return &c;
    }
    return nullptr;
}

// A linked protocol with FREQ 0 that will meet the given records after the
// link start, in this order; its requests are described as "room 101".
struct Served : ServedProtocol {
    explicit Served(const std::vector<std::string>& afterLink,
                    const std::vector<std::pair<std::string, std::string>>& parameters = {})
        : ServedProtocol(afterLink, parameters) {
        // Set while the fixture is being built, so the text is in place before a test starts the
        // thread and the first describeRequest can ask for it.
        f.db().setDescription("room 101");
    }
};

// One row of the table below: a request type, the answer it meets, and the host calls and failure
// text that must follow.
struct Outcome {
    // Becomes part of the gtest name, so it has to be unique among the rows and made of letters,
    // digits or underscores.
    const char* name;
    const char* type;
    std::string answer;  // the KA the keycard system sends
    std::vector<std::string> ops;
    const char* failText;  // null: no failRequest
};

class HostOperations : public ::testing::TestWithParam<Outcome> {};

TEST_P(HostOperations, ExactSequenceOfHostCallsAndBytesSent) {
    const Outcome& o = GetParam();
    Served s({o.answer});
    HostRequest r = RequestBuilder(o.type).room("101").keys("1").arrival(2024, 12, 19)
                        .departure(2024, 12, 21, 11, 0).options({{1, true}}).build();
    ASSERT_TRUE(s.serve(r.request()));

    EXPECT_EQ(requestOpsCompletingACopy(s.f.db(), r.request()), o.ops);
    std::vector<HostCall> calls;
    const HostCall* fail = findCall(s.f.db(), "failRequest", calls);
    if (o.failText) {
        ASSERT_NE(fail, nullptr);
        EXPECT_EQ(fail->text, o.failText);
        EXPECT_EQ(fail->number, 0);
    } else {
        EXPECT_EQ(fail, nullptr);
    }
    for (const auto& call : s.f.db().calls()) EXPECT_TRUE(call.lockHeld) << call.operation;
    EXPECT_EQ(s.f.db().record()->busyCount, 0);

    char expected[kc::engine::kRecordTextSize];
    kc::engine::composeRequest(*r.request(), kc::host::RequestType::of(r.request()->requestType), expected);
    auto sends = s.f.comm().sends();
    ASSERT_GE(sends.size(), 4u);
    EXPECT_EQ(sends[3], "\x02" + std::string(expected) + "\x03");
}

// KD is the one type here whose error answer leads to both failRequest and completeRequest; the
// others are failed and released. The "kro" row shows that a lower-case type is accepted. An
// answer without AS counts as an error, and one without CT leaves the failure text ending right
// after its fixed prefix.
INSTANTIATE_TEST_SUITE_P(
    Rows, HostOperations,
    ::testing::Values(
        Outcome{"Ok", "KRN", framed("KA|ASOK|$21234|"),
                {"fetchRequest", "describeRequest", "completeRequest", "releaseRequest"}, nullptr},
        Outcome{"ErrorKrn", "KRN", framed("KA|ASER|CTno card|"),
                {"fetchRequest", "describeRequest", "failRequest", "releaseRequest"},
                "Za zahtjev je primljen odgovor: no card"},
        Outcome{"ErrorKrd", "KRD", framed("KA|ASER|CTx|"),
                {"fetchRequest", "describeRequest", "failRequest", "releaseRequest"},
                "Za zahtjev je primljen odgovor: x"},
        Outcome{"ErrorKro", "kro", framed("KA|ASNO|CTy|"),
                {"fetchRequest", "describeRequest", "failRequest", "releaseRequest"},
                "Za zahtjev je primljen odgovor: y"},
        Outcome{"ErrorKd", "KD", framed("KA|ASER|CTz|"),
                {"fetchRequest", "describeRequest", "failRequest", "completeRequest", "releaseRequest"},
                "Za zahtjev je primljen odgovor: z"},
        Outcome{"NoAsIsAnError", "KRN", framed("KA|CTw|"),
                {"fetchRequest", "describeRequest", "failRequest", "releaseRequest"},
                "Za zahtjev je primljen odgovor: w"},
        Outcome{"NoAsNoCt", "KRN", framed("KA|XX1|"),
                {"fetchRequest", "describeRequest", "failRequest", "releaseRequest"},
                "Za zahtjev je primljen odgovor: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Dispatch, OkAnswerPutsTheValueIntoTheCopyAndLeavesTheHostsRecordAlone) {
    for (const char* status : {"OK", "ok"}) {
        // The value is what follows "$2" in the field: "$21234" must reach the host as "1234".
        // Both spellings of the status have to be taken as success.
        Served s({framed(std::string("KA|AS") + status + "|$21234|")});
        HostRequest r = RequestBuilder("KRN").room("101").answerValue("old").build();
        // Taken before serving and compared afterwards, so a write to any byte the snapshot covers
        // shows up, not just one to the answer value.
        std::vector<unsigned char> before = r.snapshot();
        ASSERT_TRUE(s.serve(r.request()));
        std::vector<HostCall> calls;
        const HostCall* complete = findCall(s.f.db(), "completeRequest", calls);
        ASSERT_NE(complete, nullptr) << status;
        EXPECT_EQ(complete->answerValue, "1234");
        EXPECT_EQ(complete->typeCode, 61);
        EXPECT_EQ(r.snapshot(), before) << "the host's record was written";
        EXPECT_EQ(s.f.logCount("Primljen je KA - OK (1234)"), 1u);
    }
}

// The copy starts from a request holding "old". A successful answer without a "$2" field must
// clear that value, or the host would take a stale one for the result.
TEST(Dispatch, OkWithoutValueCompletesWithAnEmptyAnswerValue) {
    Served s({framed("KA|ASOK|")});
    HostRequest r = RequestBuilder("KRN").room("1").answerValue("old").build();
    ASSERT_TRUE(s.serve(r.request()));
    std::vector<HostCall> calls;
    const HostCall* complete = findCall(s.f.db(), "completeRequest", calls);
    ASSERT_NE(complete, nullptr);
    EXPECT_EQ(complete->answerValue, "");
}

// The counterpart to the OK case: here the request is failed first and then completed as well, and
// since an error answer brings no new value, the host's own "kept" stays in the completed copy.
TEST(Dispatch, KdErrorCompletesACopyThatKeepsTheHostsAnswerValue) {
    Served s({framed("KA|ASER|CTz|")});
    HostRequest r = RequestBuilder("KD").room("1").answerValue("kept").build();
    ASSERT_TRUE(s.serve(r.request()));
    std::vector<HostCall> calls;
    const HostCall* complete = findCall(s.f.db(), "completeRequest", calls);
    ASSERT_NE(complete, nullptr);
    EXPECT_EQ(complete->answerValue, "kept");
    EXPECT_EQ(complete->typeCode, 69);
}

TEST(Dispatch, UnsupportedTypeIsRefusedWithoutSending) {
    Served s({});
    HostRequest r = RequestBuilder("KRX").room("1").build();
    ASSERT_TRUE(s.serve(r.request()));
    // No describeRequest appears: the type is rejected before the step that the sendable requests
    // go through, yet the request is still released after the failure.
    EXPECT_EQ(requestOpsCompletingACopy(s.f.db(), r.request()),
              (std::vector<std::string>{"fetchRequest", "failRequest", "releaseRequest"}));
    std::vector<HostCall> calls;
    EXPECT_EQ(findCall(s.f.db(), "failRequest", calls)->text, "\x8A" "ifra zahtjeva: KRX");
    auto entries = s.f.log().entries();
    // The flag keeps the test from passing when the loop finds no matching entry and so checks
    // nothing.
    bool logged = false;
    for (const auto& e : entries) {
        if (e.message == text::kNotSupported.c_str()) {
            logged = true;
            EXPECT_EQ(e.level, 1);
            EXPECT_EQ(e.detail, "\x8A" "ifra zahtjeva: KRX");
        }
    }
    EXPECT_TRUE(logged);
    // The LE of the shutdown follows directly on the link start, which proves that no KRX record
    // went out in between.
    EXPECT_EQ(s.f.sentTypes(), (std::vector<std::string>{"LS", "LA", "LA", "LE"}));
}

// The RETRY parameter as text, and the total number of sends it must lead to, the first one
// included.
struct GiveUpCase {
    const char* retry;
    int sends;
};

class GiveUp : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(GiveUp, SentRetryPlusOneTimesThenFailedAndReleased) {
    const GiveUpCase& c = GetParam();
    // No answer is scripted, and TIMEOUT KR is not 0, so each wait runs out and the request is
    // sent again until the retries are used up.
    Served s({}, {{"RETRY", c.retry}, {"TIMEOUT KR", "1"}});
    HostRequest r = RequestBuilder("KRN").room("101").build();
    ASSERT_TRUE(s.serve(r.request()));

    std::vector<std::string> expected{"fetchRequest"};
    // One describeRequest goes with each send, and one more comes before the failure. With RETRY 2
    // that gives a fetch, three describes for the sends, a fourth describe, then fail and release.
    for (int i = 0; i < c.sends; ++i) expected.push_back("describeRequest");
    expected.insert(expected.end(), {"describeRequest", "failRequest", "releaseRequest"});
    EXPECT_EQ(requestOpsCompletingACopy(s.f.db(), r.request()), expected);
    std::vector<HostCall> calls;
    EXPECT_EQ(findCall(s.f.db(), "failRequest", calls)->text, text::kGiveUpHost.c_str());
    EXPECT_EQ(s.f.logCount(text::kSending.c_str()), 1u);
    // The first send is logged under its own message, so only the repeats count here: 2 for three
    // sends, 0 for a single one.
    EXPECT_EQ(s.f.logCount(text::kResending.c_str()), static_cast<std::size_t>(c.sends - 1));
    EXPECT_EQ(s.f.logCount(text::kGiveUpLog.c_str()), 1u);  // with the trailing blank
    std::size_t krSends = 0;
    for (const auto& t : s.f.sentTypes()) krSends += t == "KRN";
    EXPECT_EQ(krSends, static_cast<std::size_t>(c.sends));
}

// A negative RETRY behaves like 0: the request is sent once and not repeated.
INSTANTIATE_TEST_SUITE_P(Retries, GiveUp,
                         ::testing::Values(GiveUpCase{"2", 3}, GiveUpCase{"0", 1}, GiveUpCase{"-4", 1}),
                         [](const auto& info) {
                             // gtest does not allow a hyphen in a test name, so "-4" is turned
                             // into "RetryMinus4".
                             std::string retry = info.param.retry;
                             if (retry[0] == '-') retry = "Minus" + retry.substr(1);
                             return "Retry" + retry;
                         });

TEST(Dispatch, StopWhilePendingReleasesWithoutFailOrComplete) {
    Served s({});  // TIMEOUT KR 0: waits for the answer without limit
    HostRequest r = RequestBuilder("KRN").room("1").build();
    // Queued before the start, so the request is already there when the linked thread first
    // fetches.
    s.f.db().queueRequest(r.request());
    ASSERT_EQ(s.f.start(), 0);
    // Three sends belong to the link start; the fourth is the request, so from here on it is
    // pending.
    ASSERT_TRUE(s.f.comm().waitForSends(4));
    std::int64_t sent = s.time.now();
    // Lets 100 ms of simulated time go by so that the stop hits a request that is really waiting,
    // not one that has only just been sent.
    ASSERT_TRUE(waitUntil([&] { return s.time.now() - sent >= 100; }));
    s.f.stop();
    EXPECT_EQ(requestOpsCompletingACopy(s.f.db(), r.request()),
              (std::vector<std::string>{"fetchRequest", "describeRequest", "releaseRequest"}));
    auto messages = s.f.log().messages();
    auto release = std::find(messages.begin(), messages.end(), std::string(text::kSentLe.c_str()));
    EXPECT_NE(release, messages.end());
}

TEST(Dispatch, LinkRecordsDuringTheWaitAreAnsweredAndTheWaitGoesOn) {
    // The first LS, the LE and the second LS each draw a reply. The XY record is logged as unknown
    // and gets none, and the lone 0x15 and the unframed text cause neither a send nor an
    // unknown-record entry. The KA at the end finishes the request, which shows that none of the
    // earlier input ended the wait.
    Served s({framed("LS|DA1|"), framed("XY|Q1|"), "\x15", "junk", framed("LE|DA1|"),
              framed("LS|DA1|"), framed("KA|ASOK|$29|")});
    HostRequest r = RequestBuilder("KRN").room("1").build();
    ASSERT_TRUE(s.serve(r.request()));
    // After the link start (LS LA LA) and the request: LS while confirmed,
    // LE answered with LE, then LS answered with LA.
    auto types = s.f.sentTypes();
    // The range below reads types 3 to 6, so fewer than seven sends would put its iterators past
    // the end.
    ASSERT_GE(types.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(types.begin() + 3, types.begin() + 7),
              (std::vector<std::string>{"KRN", "LS", "LE", "LA"}));
    EXPECT_EQ(s.f.logCount(text::kUnknownRecord.c_str()), 1u);
    EXPECT_EQ(requestOpsCompletingACopy(s.f.db(), r.request()).back(), "releaseRequest");
}

// No request is queued, so the KA matches nothing. Its CT text must turn up as the detail of the
// log entry.
TEST(Dispatch, AnswerWithNothingPendingIsOnlyLogged) {
    Served s({framed("KA|ASOK|CTlate|")});
    ASSERT_EQ(s.f.start(), 0);
    ASSERT_TRUE(s.f.waitForLog(text::kAnswerUnknownRequest.c_str()));
    s.f.stop();
    for (const auto& e : s.f.log().entries()) {
        if (e.message == text::kAnswerUnknownRequest.c_str()) {
            EXPECT_EQ(e.detail, "late");
        }
    }
    // Only polling and parameter reading are allowed, so a stray answer can neither complete, fail
    // nor release anything at the host.
    for (const auto& op : s.f.db().operations()) {
        EXPECT_TRUE(op == "checkDatabase" || op == "fetchRequest" || op == "beginParameters" ||
                    op == "nextParameter")
            << op;
    }
}

TEST(Dispatch, TwoDatabasesAreServedAlternately) {
    Served s({});
    FakeDatabase& second = s.f.addDatabase();
    ASSERT_EQ(s.f.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return second.countOf("fetchRequest") >= 5; }));
    s.f.stop();
    std::size_t a = s.f.db().countOf("fetchRequest"), b = second.countOf("fetchRequest");
    // The stop may fall between the two databases of a round, hence the tolerance of one. The
    // smaller count is taken from the larger because the counts are unsigned and would wrap below
    // zero.
    EXPECT_LE(a > b ? a - b : b - a, 1u);
    for (const auto& call : second.calls()) {
        if (call.operation == "fetchRequest") {
            EXPECT_EQ(call.id.low, 101u);
        }
    }
}

TEST(Dispatch, UnavailableDatabaseIsLeftAloneFor11SecondsWhileTheOtherIsServed) {
    Served s({});
    FakeDatabase& second = s.f.addDatabase();
    // The first check answers 0, unavailable, and later ones answer 1.
    s.f.db().queueCheckResults({0}, 1);
    ASSERT_EQ(s.f.start(), 0);
    // Ten fetches from the other database prove that the thread kept turning, so the single check
    // and the missing fetches on the first are due to the recheck interval, not to a thread that
    // stood still.
    ASSERT_TRUE(waitUntil([&] { return second.countOf("fetchRequest") >= 10; }));
    EXPECT_EQ(s.f.db().countOf("checkDatabase"), 1u);
    EXPECT_EQ(s.f.db().countOf("fetchRequest"), 0u);
    // Moves the clock past the interval in one step; only then may the first database be checked
    // again and, now available, be fetched from.
    s.time.advance(kc::engine::kRecheckIntervalMs);
    ASSERT_TRUE(waitUntil([&] { return s.f.db().countOf("fetchRequest") >= 1; }));
    s.f.stop();
    EXPECT_GE(s.f.db().countOf("checkDatabase"), 2u);
}

TEST(Dispatch, DatabaseWithoutCheckOperationCountsAsAvailable) {
    Served s({});
    // Cleared before the start, so the thread does not see the operation at any point.
    s.f.db().record()->checkDatabase = nullptr;
    ASSERT_EQ(s.f.start(), 0);
    ASSERT_TRUE(waitUntil([&] { return s.f.db().countOf("fetchRequest") >= 3; }));
    s.f.stop();
}

TEST(Dispatch, PendingRequestOnTheSecondOfThreeDatabasesBlocksTheOthers) {
    Served s({});  // no answer, no limit: the request stays pending
    FakeDatabase& second = s.f.addDatabase();
    FakeDatabase& third = s.f.addDatabase();
    HostRequest r = RequestBuilder("KRN").room("1").build();
    second.queueRequest(r.request());
    ASSERT_EQ(s.f.start(), 0);
    ASSERT_TRUE(s.f.comm().waitForSends(4));
    // Read only after the fourth send, when the second database's request is already pending. From
    // then on both counts must stand still for 300 ms of simulated time.
    std::size_t firstFetches = s.f.db().countOf("fetchRequest");
    std::size_t thirdFetches = third.countOf("fetchRequest");
    std::int64_t sent = s.time.now();
    ASSERT_TRUE(waitUntil([&] { return s.time.now() - sent >= 300; }));
    EXPECT_EQ(s.f.db().countOf("fetchRequest"), firstFetches);
    EXPECT_EQ(third.countOf("fetchRequest"), thirdFetches);
    s.f.stop();
    EXPECT_EQ(requestOpsCompletingACopy(second, r.request()).back(), "releaseRequest");
}

TEST(Dispatch, NullDatabaseEntryIsSkippedWithAWarning) {
    Served s({});
    // Goes straight to protoAddDatabase, because the entry to be tested has no database record
    // behind it.
    protoAddDatabase(s.f.instance(), nullptr, 55, 0);
    ASSERT_EQ(s.f.start(), 0);
    // Waiting for two entries shows that the thread survives the first encounter with the null
    // entry and carries on.
    ASSERT_TRUE(s.f.waitForLog(text::kDebug.c_str(), 2));
    s.f.stop();
    for (const auto& e : s.f.log().entries()) {
        if (e.message == text::kDebug.c_str()) {
            EXPECT_EQ(e.level, 1);
            EXPECT_EQ(e.detail, text::kNoDatabase.c_str());
        }
    }
}

TEST(Dispatch, FreqDelayIsFreqTenthsOfMillisecondSleeps) {
    // The delay itself is timing; what matters here is that every value
    // lets requests through, a negative one included.
    for (const char* freq : {"5", "15", "-50"}) {
        // Declared before the fixture so that it is destroyed after it: the simulated clock must
        // outlast the thread that sleeps on it.
        SimulatedTime time;
        ProtocolFixture f;
        // Served fixes FREQ at 0, so this test sets up the parameter and the records for link
        // start and answer by hand.
        f.parameter("FREQ", freq);
        f.comm().deliver(lsRecord());
        f.comm().deliver(kLa);
        f.comm().deliver(framed("KA|ASOK|$21|"));
        HostRequest r = RequestBuilder("KRN").room("1").build();
        f.db().queueRequest(r.request());
        ASSERT_EQ(f.start(), 0);
        EXPECT_TRUE(released(f.db(), r.request())) << freq;
        f.stop();
        // The parameter is kept as parsed, with its sign; a negative value is not raised to 0 when
        // it is stored.
        EXPECT_EQ(f.instance()->parameters.freq, kc::text::parseDecimal(freq));
    }
}

// The time from one fetch to the next, with nothing to send, for a FREQ.
std::int64_t fetchInterval(const char* freq) {
    // Notes the simulated time at each fetchRequest and returns the gap between the third and the
    // fourth, leaving the turns right after the link start out of the measurement.
    SimulatedTime time;
    // The hook runs on the protocol thread while the test thread reads the vector, so both sides
    // take this lock.
    std::mutex mutex;
    std::vector<std::int64_t> fetchedAt;
    ProtocolFixture f;  // ends first: its thread stops before the hook's data goes
    f.parameter("FREQ", freq);
    f.db().onCall([&](const HostCall& call) {
        std::lock_guard<std::mutex> guard(mutex);
        if (call.operation == "fetchRequest") fetchedAt.push_back(time.now());
    });
    // EXPECT instead of ASSERT, since gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_TRUE(f.startLinked());
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> guard(mutex);
        return fetchedAt.size() >= 4;
    }));
    // The thread alone sleeps meanwhile, so the clock is its own.
    std::lock_guard<std::mutex> guard(mutex);
    // With fewer than four fetches the result is -1, which the caller's check for a positive base
    // rejects.
    return fetchedAt.size() >= 4 ? fetchedAt[3] - fetchedAt[2] : -1;
}

// The FREQ delay adds freq/10 ms to every turn that fetches, no more.
TEST(Dispatch, FreqDelayAddsFreqTenthsOfMillisecondsToATurn) {
    // The interval at FREQ 0 holds the thread's ordinary pauses; taking it off the other
    // measurements leaves just the added delay.
    const std::int64_t base = fetchInterval("0");
    ASSERT_GT(base, 0);
    struct Case {
        const char* freq;
        std::int64_t addedMs;
    };
    // The division drops the fraction: 5 adds 0 ms and 15 adds 1 ms, while 1000 adds 100 ms. A
    // negative value adds nothing and does not shorten the turn.
    for (const Case& c : {Case{"5", 0}, Case{"15", 1}, Case{"1000", 100}, Case{"-50", 0},
                          Case{"100000", 10000}}) {
        EXPECT_EQ(fetchInterval(c.freq) - base, c.addedMs) << "FREQ " << c.freq;
    }
}

TEST(Dispatch, TimeoutKrZeroNeverResendsOrGivesUp) {
    Served s({});
    HostRequest r = RequestBuilder("KRN").room("1").build();
    s.f.db().queueRequest(r.request());
    ASSERT_EQ(s.f.start(), 0);
    ASSERT_TRUE(s.f.comm().waitForSends(4));
    std::int64_t sent = s.time.now();
    // A full minute on the simulated clock, which the thread's own pauses move forward, so little
    // real time is spent.
    ASSERT_TRUE(waitUntil([&] { return s.time.now() - sent >= 60000; }));
    s.f.stop();
    EXPECT_EQ(s.f.logCount(text::kResending.c_str()), 0u);
    EXPECT_EQ(s.f.db().countOf("failRequest"), 0u);
}

}  // namespace
}  // namespace kc::test
