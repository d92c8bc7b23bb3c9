// Request dispatch against a hostile peer and a sloppy host: an answer that
// arrived as the stop came, bytes that are no records, host texts that would
// change the record, a long FREQ delay and an option list that never ends.
// Time is simulated; the test module's delivery delays follow it.
#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "key_request_builder.h"
#include "log/event_log.h"
#include "log/messages.h"
#include "platform/platform.h"
#include "protocol/protocol_instance.h"
#include "protocol_fixture.h"
#include "request_operations.h"
#include "simulated_time.h"
#include "wait.h"

namespace kc::test {
namespace {

const std::string kLa = laRecord();

using Served = ServedProtocol;

// Sets the stop request from the protocol thread itself at the moment a
// message is logged for the given time, and keeps the messages.
class StopWhenLogged {
public:
    StopWhenLogged(ProtocolInstance* instance, std::string message, int occurrence)
        : instance_(instance), trigger_(std::move(message)), occurrence_(occurrence) {
        kc::log::EventLog::setObserver(&StopWhenLogged::observe, this);
    }
    ~StopWhenLogged() { kc::log::EventLog::setObserver(nullptr, nullptr); }

    std::vector<std::string> messages() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages_;
    }
    std::size_t count(const std::string& message) const {
        std::size_t n = 0;
        for (const auto& m : messages()) n += m == message;
        return n;
    }

private:
    static void observe(void* context, const kc::log::EventLog&, int, const char* message,
                        const char*) {
        auto* self = static_cast<StopWhenLogged*>(context);
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->messages_.emplace_back(message);
        if (self->trigger_ == message && --self->occurrence_ == 0) {
            self->instance_->stopRequested.set(1);
        }
    }

    ProtocolInstance* instance_;
    std::string trigger_;
    int occurrence_;
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

// --- an answer that arrived as the stop came ---------------------------------

struct LeftOverCase {
    const char* name;
    std::string answer;
    std::vector<std::string> ops;
};

void PrintTo(const LeftOverCase& c, std::ostream* os) { *os << c.name; }

class AnswerAtTheStop : public ::testing::TestWithParam<LeftOverCase> {};

// The answer came in one delivery behind an LS; the stop request is set while
// the LS is answered, so the answer is still buffered when the wait ends.
TEST_P(AnswerAtTheStop, BufferedAnswerIsHandledBeforeTheRelease) {
    const LeftOverCase& c = GetParam();
    Served s({framed("LS|DA1|") + c.answer});
    StopWhenLogged stopper(s.f.instance(), text::kGotLsSentLs.c_str(), 2);  // the first is the handshake's
    HostRequest r = RequestBuilder("KD").room("101").build();
    ASSERT_TRUE(s.serve(r.request()));
    EXPECT_EQ(requestOps(s.f.db(), r.request()), c.ops);
    // Nothing but the reply to the LS and the final LE went out after the KD.
    EXPECT_EQ(s.f.sentTypes(), (std::vector<std::string>{"LS", "LA", "LA", "KD", "LS", "LE"}));
    EXPECT_EQ(stopper.count(text::kSentLe.c_str()), 1u);
}

// The stop request is set as the request is sent; the answer is only in what
// one more receive brings. Without a stop wait (TIMEOUT STOP 0) a link record
// before it is passed over unanswered.
TEST_P(AnswerAtTheStop, AnswerInTheNextReceiveIsHandledBeforeTheRelease) {
    const LeftOverCase& c = GetParam();
    Served s({framed("LS|DA1|") + c.answer}, {{"TIMEOUT STOP", "0"}});
    HostRequest r = RequestBuilder("KD").room("101").build();
    s.f.db().queueRequest(r.request());
    s.stopWhenDescribed();
    ASSERT_TRUE(s.runUntilReleased(r.request()));
    std::vector<std::string> ops = c.ops;
    EXPECT_EQ(requestOps(s.f.db(), r.request()), ops);
    EXPECT_EQ(s.f.sentTypes(), (std::vector<std::string>{"LS", "LA", "LA", "KD", "LE"}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerAtTheStop,
    ::testing::Values(
        LeftOverCase{"Ok", framed("KA|ASOK|$21234|"),
                     {"fetchRequest", "describeRequest", "completeRequest", "releaseRequest"}},
        LeftOverCase{"Error", framed("KA|ASER|CTno card|"),
                     {"fetchRequest", "describeRequest", "failRequest", "completeRequest",
                      "releaseRequest"}},
        LeftOverCase{"NoAnswerIsReleasedAsBefore", framed("LD|DA1|"),
                     {"fetchRequest", "describeRequest", "releaseRequest"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerAtTheStopLimits, WithoutAStopWaitOnlyOneMoreReceiveIsMadeAndNoParameterIsSet) {
    // The receive after the stop brings nothing; the answer behind it is
    // too late and the request is released as before.
    Served s({}, {{"TIMEOUT STOP", "0"}});
    s.f.comm().deliverNothing();
    s.f.comm().deliver(framed("KA|ASOK|$21|"));
    HostRequest r = RequestBuilder("KRN").room("1").build();
    s.f.db().queueRequest(r.request());
    kc::StateFlag& stop = s.f.instance()->stopRequested;
    std::size_t parametersAtSend = 0;
    s.f.db().onCall([&](const HostCall& call) {
        if (call.operation != "describeRequest") return;
        parametersAtSend = s.f.comm().countOf("commSetParameter");
        stop.set(1);
    });
    ASSERT_TRUE(s.runUntilReleased(r.request()));
    EXPECT_EQ(requestOps(s.f.db(), r.request()),
              (std::vector<std::string>{"fetchRequest", "describeRequest", "releaseRequest"}));
    EXPECT_EQ(s.f.comm().pendingReceives(), 1u);
    EXPECT_EQ(s.f.comm().countOf("commSetParameter"), parametersAtSend);
}

// --- a peer that never stops sending --------------------------------------

// Unframed text faster than it is read: the stop request is seen after a
// delivery, not only once the stream runs dry.
// The stop comes while the request waits for its answer and an endless
// stream of bytes is arriving: the stream does not hold the stop. The stream
// and the stop request come from the request's own send (its
// describeRequest), on the protocol thread, so how far the thread got is no
// race with the test's thread however busy the machine is.
TEST(EndlessStream, DoesNotHoldTheStop) {
    Served s({});
    HostRequest r = RequestBuilder("KRN").room("1").build();
    s.f.db().queueRequest(r.request());
    const std::size_t kDeliveries = 100000;
    const std::string text(64, 'x');
    kc::StateFlag& stop = s.f.instance()->stopRequested;
    bool streaming = false;
    s.f.db().onCall([&](const HostCall& call) {
        if (call.operation != "describeRequest" || streaming) return;
        streaming = true;
        for (std::size_t i = 0; i < kDeliveries; ++i) s.f.comm().deliver(text);
        stop.set(1);
    });
    ASSERT_EQ(s.f.start(), 0);
    ASSERT_TRUE(released(s.f.db(), r.request()));
    s.f.stop();
    EXPECT_GT(s.f.comm().pendingReceives(), kDeliveries / 2);
    EXPECT_EQ(requestOps(s.f.db(), r.request()).back(), "releaseRequest");
}

// --- bytes that are no records ----------------------------------------------

class NotARecord : public ::testing::TestWithParam<std::string> {};

// A stray byte every 200 ms for 6 s, with a 1 s answer wait: the request is
// given up while they still come, instead of waiting for ever.
TEST_P(NotARecord, DoesNotRestartTheAnswerWait) {
    Served s({}, {{"TIMEOUT KR", "1"}, {"RETRY", "0"}});
    for (int i = 0; i < 30; ++i) s.f.comm().deliver(GetParam(), 200);
    HostRequest r = RequestBuilder("KRN").room("1").build();
    s.f.db().queueRequest(r.request());
    std::size_t pendingAtGiveUp = 0;
    s.f.db().onCall([&](const HostCall& call) {
        if (call.operation == "failRequest") pendingAtGiveUp = s.f.comm().pendingReceives();
    });
    ASSERT_TRUE(s.runUntilReleased(r.request()));
    EXPECT_EQ(s.f.logCount(text::kGiveUpLog.c_str()), 1u);
    EXPECT_GT(pendingAtGiveUp, 5u);
}

INSTANTIATE_TEST_SUITE_P(Bytes, NotARecord,
                         ::testing::Values(std::string("\0", 1), std::string("\x02\x03"),
                                           std::string("\x02XY\x03"), std::string("\xC8")),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(AnswerWait, LinkRecordsStillRestartIt) {
    // LD every 400 ms for 2.4 s against a 1 s wait: no give-up meanwhile.
    Served s({}, {{"TIMEOUT KR", "1"}, {"RETRY", "0"}});
    for (int i = 0; i < 6; ++i) s.f.comm().deliver(framed("LD|DA1|"), 400);
    HostRequest r = RequestBuilder("KRN").room("1").build();
    s.f.db().queueRequest(r.request());
    std::size_t pendingAtGiveUp = 99;
    s.f.db().onCall([&](const HostCall& call) {
        if (call.operation == "failRequest") pendingAtGiveUp = s.f.comm().pendingReceives();
    });
    ASSERT_TRUE(s.runUntilReleased(r.request()));
    EXPECT_EQ(pendingAtGiveUp, 0u);
    EXPECT_EQ(s.f.logCount(text::kGotLd.c_str()), 6u);
}

// --- host texts that would change the record ----------------------------------

struct ForbiddenCase {
    const char* name;
    std::string room;
    std::string keys;
    const char* field;  // null: sent
};

void PrintTo(const ForbiddenCase& c, std::ostream* os) { *os << c.name; }

class HostText : public ::testing::TestWithParam<ForbiddenCase> {};

TEST_P(HostText, ThatWouldChangeTheRecordIsRefusedUnsent) {
    const ForbiddenCase& c = GetParam();
    // The answer only for a request that goes out: one no send is owed
    // would restart the link.
    Served s(c.field == nullptr ? std::vector<std::string>{framed("KA|ASOK|$21|")}
                                : std::vector<std::string>{});
    HostRequest r = RequestBuilder("KRN").build();
    setField(r->roomNumber, c.room);
    setField(r->keyCount, c.keys);
    ASSERT_TRUE(s.serve(r.request()));
    if (c.field == nullptr) {
        EXPECT_EQ(s.f.sentTypes()[3], "KRN");
        return;
    }
    const std::string reason = std::string("Nedozvoljeni znak u polju zahtjeva: ") + c.field;
    EXPECT_EQ(requestOps(s.f.db(), r.request()),
              (std::vector<std::string>{"fetchRequest", "failRequest", "releaseRequest"}));
    for (const auto& call : s.f.db().calls()) {
        if (call.operation == "failRequest") {
            EXPECT_EQ(call.text, reason);
            EXPECT_EQ(call.number, 0);
        }
    }
    bool logged = false;
    for (const auto& e : s.f.log().entries()) {
        if (e.message != text::kNotSupported.c_str()) continue;
        logged = true;
        EXPECT_EQ(e.level, 1);
        EXPECT_EQ(e.detail, reason);
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(s.f.sentTypes(), (std::vector<std::string>{"LS", "LA", "LA", "LE"}));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, HostText,
    ::testing::Values(
        ForbiddenCase{"SecondRecordInTheRoom", "1|KC99|\x03\x02KD|WSVorn|RN202|\x03", "1", "roomNumber"},
        ForbiddenCase{"BarInTheRoom", "1|2", "1", "roomNumber"},
        ForbiddenCase{"LineEndInTheRoom", "1\r\n", "1", "roomNumber"},
        ForbiddenCase{"UnitSeparatorInTheRoom", "1\x1F", "1", "roomNumber"},
        ForbiddenCase{"BarInTheKeyCount", "101", "|", "keyCount"},
        ForbiddenCase{"EtxInTheKeyCount", "101", "\x03", "keyCount"},
        ForbiddenCase{"BothNamesTheKeyCountFirst", "1|", "2|", "keyCount"},
        ForbiddenCase{"LettersOfCodePage1250AreFine", "Soba \xC8" "1 \x7F", "2", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the FREQ delay ------------------------------------------------------------

TEST(FreqDelay, EndsEarlyWhenTheStopRequestComes) {
    SimulatedTime time;
    ProtocolFixture f;
    f.parameter("FREQ", "300000");  // 30 s before every fetch
    // The stop request comes as the delay begins (right after the check).
    std::int64_t stopAt = -1;
    kc::StateFlag& stop = f.instance()->stopRequested;
    f.db().onCall([&](const HostCall& call) {
        if (call.operation != "checkDatabase") return;
        stopAt = time.now();
        stop.set(1);
    });
    ASSERT_TRUE(f.startLinked());
    // The thread alone sleeps until it has closed the connection.
    ASSERT_TRUE(f.comm().waitForCalls("commClose", 1));
    std::int64_t delayed = time.now() - stopAt;
    f.stop();
    EXPECT_GE(stopAt, 0);
    // The stop test comes every 10 ms; the rest is the shutdown's own log
    // line, which may pause for a log file held by another writer.
    EXPECT_LT(delayed, 1000);
    EXPECT_EQ(f.db().countOf("fetchRequest"), 0u);
}

// --- an option list that never ends ------------------------------------------

TEST(OptionList, ThatRunsInACircleIsServedAndLoggedOncePerFetch) {
    Served s({}, {{"TIMEOUT KR", "1"}, {"RETRY", "1"}});
    HostRequest r = RequestBuilder("KRN").room("1").options({{3, true}, {5, false}}).build();
    KeyOptionNode* last = r.nodes().back();
    last->next = r.nodes().front();  // a faulty host: the list never ends
    ASSERT_TRUE(s.serve(r.request()));
    last->next = nullptr;
    EXPECT_EQ(s.f.logCount(text::kOptionListTooLong.c_str()), 1u);
    auto sends = s.f.comm().sends();
    ASSERT_GE(sends.size(), 5u);
    EXPECT_NE(sends[3].find("|KO00100000000000000000|"), std::string::npos) << sends[3];
    EXPECT_EQ(sends[4], sends[3]);  // the resend, without a second warning
}

}  // namespace
}  // namespace kc::test
