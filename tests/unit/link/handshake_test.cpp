// The link-start handshake and the replies to link records while serving,
// driven through the scriptable communication module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/comm_loader.h"
#include "link/link_control.h"
#include "log/event_log.h"
#include "log/messages.h"
#include "log_capture.h"
#include "common/state_flag.h"
#include "protocol_fixture.h"
#include "script_comm_client.h"
#include "simulated_time.h"

namespace {

using kc::test::framed;
using kc::test::lsRecord;
namespace text = kc::text;

// The record types of what was sent.
std::vector<std::string> typesOf(const std::vector<std::string>& sends) {
    std::vector<std::string> types;
    // Characters 1 and 2 follow the STX. A send too short to hold a type is kept whole, so it
    // shows up in a failed comparison instead of making substr throw.
    for (const auto& s : sends) types.push_back(s.size() >= 3 ? s.substr(1, 2) : s);
    return types;
}

class Handshake : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(comm.loaded());
        ASSERT_EQ(loader.loadModule(comm.path().c_str()), 0);
        // Loading the module may already have left calls and log lines; they are dropped so that
        // the tests count only what the handshake does.
        comm.clearCalls();
        log.clear();
    }

    // Runs the handshake over the records; an empty poll ends the input.
    bool run(const std::vector<std::string>& records, int timeoutInit = -1) {
        // All input is queued before the handshake starts, as it runs on this same thread and
        // nothing could be delivered meanwhile. Tests that need delays queue their records
        // themselves and pass an empty list.
        for (const auto& r : records) comm.deliver(r);
        kc::link::LinkChannel channel{buffer, loader, stop, channelLog};
        return kc::link::initialiseLink(channel, timeoutInit);
    }

    std::vector<std::string> messages() const { return log.messages(); }

    // Declared first, so it is in place before the other members are built and is removed after
    // they are destroyed.
    kc::test::SimulatedTime time;  // the waits are asserted, not waited through
    kc::test::LogCapture log;
    kc::test::ScriptCommClient comm;
    kc::comm::CommLoader loader;
    kc::link::ReceiveBuffer buffer;
    kc::StateFlag stop;  // clear: no stop request
    kc::log::EventLog channelLog;
};

// The sent list holds bare record types as typesOf cuts them out, while the logged list holds
// whole messages. Both are compared in order and must match completely, so an extra reply or log
// line fails the case.
struct HandshakeCase {
    const char* name;
    std::vector<std::string> records;
    bool linked;
    std::vector<std::string> sent;
    std::vector<std::string> logged;
};

class HandshakeTable : public Handshake, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeTable, RepliesLogsAndResult) {
    const HandshakeCase& c = GetParam();
    EXPECT_EQ(run(c.records), c.linked);
    EXPECT_EQ(typesOf(comm.sends()), c.sent);
    EXPECT_EQ(messages(), c.logged);
}

const std::string kLa = kc::test::laRecord();
const std::string kLe = framed("LE|DA241219|TI101502|");

// The first usable LS is answered by two records, LS and then LA, and a repeated one by LA alone.
// An LA after it is answered and ends the handshake as linked; an LE is answered and ends it as
// failed. Before that LS, the LA, LE and LD records leave neither a reply nor a log line. After
// it, LD, LR and other types are logged but not answered, and the handshake goes on.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakeTable,
    ::testing::Values(
        HandshakeCase{"LsThenLa", {lsRecord(), kLa}, true, {"LS", "LA", "LA"},
                      {text::kGotLsSentLs.c_str(), text::kGotLsSentLa.c_str(), text::kGotLaSentLa.c_str()}},
        HandshakeCase{"LaAndLeBeforeLsAreDropped", {kLa, kLe, lsRecord(), kLa}, true, {"LS", "LA", "LA"},
                      {text::kGotLsSentLs.c_str(), text::kGotLsSentLa.c_str(), text::kGotLaSentLa.c_str()}},
        HandshakeCase{"LeAfterLsFails", {lsRecord(), kLe}, false, {"LS", "LA", "LE"},
                      {text::kGotLsSentLs.c_str(), text::kGotLsSentLa.c_str(), text::kGotLeSentLe.c_str()}},
        HandshakeCase{"SecondLsGetsLaAlone", {lsRecord(), lsRecord(), kLa}, true, {"LS", "LA", "LA", "LA"},
                      {text::kGotLsSentLs.c_str(), text::kGotLsSentLa.c_str(), text::kGotLsSentLa.c_str(),
                       text::kGotLaSentLa.c_str()}},
        HandshakeCase{"LsWithOnlyItsTypeIsDropped", {framed("LS|")}, false, {}, {}},
        HandshakeCase{"RecordsWithoutFieldsAreDropped", {framed("LS"), "\x15", "abc", framed("")}, false, {}, {}},
        HandshakeCase{"LowerCaseTypes", {framed("ls|DA241219|TI101500|"), framed("la|DA1|")}, true,
                      {"LS", "LA", "LA"},
                      {text::kGotLsSentLs.c_str(), text::kGotLsSentLa.c_str(), text::kGotLaSentLa.c_str()}},
        HandshakeCase{"LdBeforeLsSilentAfterLsLogged",
                      {framed("LD|X|"), lsRecord(), framed("LD|X|"), framed("LR|X|"), kLa}, true,
                      {"LS", "LA", "LA"},
                      {text::kGotLsSentLs.c_str(), text::kGotLsSentLa.c_str(), text::kGotLd.c_str(),
                       text::kGotLr.c_str(), text::kGotLaSentLa.c_str()}},
        HandshakeCase{"KrAfterLsIsNotAllowed", {lsRecord(), framed("KRN|RN101|"), kLa}, true,
                      {"LS", "LA", "LA"},
                      {text::kGotLsSentLs.c_str(), text::kGotLsSentLa.c_str(),
                       text::kNotAllowedDuringInit.c_str(), text::kGotLaSentLa.c_str()}},
        HandshakeCase{"NothingArrives", {}, false, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Handshake, NotAllowedRecordCarriesItsTypeAsDetail) {
    run({lsRecord(), framed("KRN|RN101|"), kLa});
    auto entries = log.entries();
    // The LS accounts for entries 0 and 1, one for each reply, the KRN record for entry 2 and the
    // LA for entry 3. The count is asserted first because the indexes below rely on it.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries[2].hasDetail);
    EXPECT_EQ(entries[2].detail, "KR");  // identifiers are two characters
    EXPECT_EQ(entries[2].level, 2);
    EXPECT_FALSE(entries[0].hasDetail);
}

TEST_F(Handshake, PeerBreakingTheLinkFailsWithAWarning) {
    comm.scriptCheck({}, 1);
    // Both records needed for a link are queued, yet nothing is sent: the broken link is noticed
    // before any record is answered.
    EXPECT_FALSE(run({lsRecord(), kLa}));
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, text::kPeerBrokeLink.c_str());
    EXPECT_EQ(entries[0].level, 1);
    EXPECT_FALSE(entries[0].hasDetail);
    EXPECT_TRUE(comm.sends().empty());
}

TEST_F(Handshake, StopRequestEndsItWithoutALogLine) {
    stop.set(1);
    // The queued records would complete the handshake, so the false result can only come from the
    // stop request, and it comes before the first reply.
    EXPECT_FALSE(run({lsRecord(), kLa}, 0));
    EXPECT_TRUE(comm.sends().empty());
    EXPECT_TRUE(messages().empty());
}

// The bounds leave room for the log's own pauses (a log file held by another
// writer is tried again after 10 ms).
TEST_F(Handshake, TimeoutInitZeroWaitsForLateRecords) {
    // Each delay counts from the delivery before it, so the LA arrives after 3000 + 3000 = 6000
    // ms, the lower bound checked below.
    comm.deliver(lsRecord(), 3000);
    comm.deliver(kLa, 3000);
    std::int64_t started = time.now();
    EXPECT_TRUE(run({}, 0));
    EXPECT_GE(time.now() - started, 6000);
}

TEST_F(Handshake, PositiveTimeoutInitGivesUpWhenNothingComes) {
    std::int64_t started = time.now();
    EXPECT_FALSE(run({}, 1));
    EXPECT_GT(time.now() - started, 1000);
    // An empty poll costs 11 ms of simulated time, 1 ms for the stop test and a 10 ms pause, so
    // the limit is overrun by one poll at most.
    EXPECT_LE(time.now() - started, 1000 + 11);
}

// Every read has the whole limit: records 800 ms apart keep a 1 s
// handshake going; the gap after the last LS ends it.
TEST_F(Handshake, EachRecordStartsTheLimitAgain) {
    comm.deliver(lsRecord(), 800);
    comm.deliver(framed("LD|DA1|"), 800);
    comm.deliver(framed("LR|DA1|"), 800);
    // The first three records arrive at 800, 1600 and 2400 ms, each within its own second. This
    // one would need 1500 ms more, so the handshake gives up at about 3400 ms. A single limit for
    // the whole handshake would have ended it at 1000 ms, below the lower bound.
    comm.deliver(kLa, 1500);
    std::int64_t started = time.now();
    EXPECT_FALSE(run({}, 1));
    EXPECT_GE(time.now() - started, 2400);
    EXPECT_LT(time.now() - started, 2400 + 1000 + 500);
    // Only the LS was answered; LD and LR restart the limit without getting a reply.
    EXPECT_EQ(typesOf(comm.sends()), (std::vector<std::string>{"LS", "LA"}));
}

TEST_F(Handshake, ReceiveErrorFails) {
    comm.deliverResult(-5);
    // With a limit of 0 the wait has no end of its own, so it is the error that ends it.
    EXPECT_FALSE(run({}, 0));
}

TEST(LinkRecordReplies, AnswerLoopTableWithLinkConfirmed) {
    kc::test::LogCapture log;
    kc::test::ScriptCommClient comm;
    kc::comm::CommLoader loader;
    ASSERT_EQ(loader.loadModule(comm.path().c_str()), 0);
    kc::log::EventLog channel;
    comm.clearCalls();
    log.clear();

    struct Step {
        const char* type;
        const char* reply;  // "" for none
        bool confirmedAfter;
        const char* message;
    };
    // The order matters, because each step starts from the confirmed state the one before it left.
    // LS is answered with LS while the link is confirmed, but after the LE has cleared that, "ls"
    // gets LA and leaves the link unconfirmed until an LA arrives. The second LS then gets LS
    // again.
    const Step steps[] = {
        {"LS", "LS", true, text::kGotLsSentLs},
        {"LE", "LE", false, text::kGotLeSentLe},
        {"ls", "LA", false, text::kGotLsSentLa},
        {"LA", "LA", true, text::kGotLaSentLa},
        {"LS", "LS", true, text::kGotLsSentLs},
        {"LR", "", true, text::kGotLr},
        {"LD", "", true, text::kGotLd},
        {"XY", "", true, text::kUnknownRecord},
    };
    bool confirmed = true;
    for (const Step& step : steps) {
        // Sends pile up over the steps, so each step is judged by how far the count grows: by one
        // for a reply, by none without.
        std::size_t before = comm.sends().size();
        kc::link::answerLinkRecord(loader, channel, confirmed, step.type);
        auto sends = comm.sends();
        if (*step.reply) {
            // This must be an ASSERT: back() on the next line needs at least one send.
            ASSERT_EQ(sends.size(), before + 1) << step.type;
            EXPECT_EQ(sends.back().substr(1, 2), step.reply) << step.type;
        } else {
            EXPECT_EQ(sends.size(), before) << step.type;
        }
        EXPECT_EQ(confirmed, step.confirmedAfter) << step.type;
        EXPECT_EQ(log.messages().back(), step.message) << step.type;
    }
    // The last step was the unknown type, so the newest entry must name it in its detail.
    auto last = log.entries().back();
    EXPECT_TRUE(last.hasDetail);
    EXPECT_EQ(last.detail, "XY");
}

}  // namespace
