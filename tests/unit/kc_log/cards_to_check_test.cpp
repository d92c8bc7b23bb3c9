// The cards to check, the answer times against the waits in force and the
// programs sharing a log, each read from the lines the module writes (made
// here with the message tables' own texts).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "day_files.h"
#include "kc_log/day_summary.h"
#include "kc_log/entry_text.h"
#include "kc_log/html_report.h"
#include "kc_log/summary_text.h"
#include "kc_log/uncertain_cards.h"
#include "log/messages.h"
#include "tcp/tcp_messages.h"

namespace kc::kclog {
namespace {

using test::line;
using test::summaryOf;
using test::withValue;

const int t = 10 * 3600;
const std::string kOk = withValue(text::kAnswerOkFormat, "77");
const std::string kSecond = withValue(text::kSecondCardMayExistFormat, "2");
const std::string kCancelTwice = withValue(text::kCancelMayBeRepeatedFormat, "2");

struct CheckCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<CheckReason> reasons;  // the cards to check, in order
    int sends = 0;                     // of the first, when there is one
    int brokenSends = 0;
};

TEST(CardsToCheck, NameExactlyTheRequestsThatMayHaveTwoCardsOrNone) {
    const CheckCase cases[] = {
        {"answered once",
         {line(t, 2, text::kSending.c_str(), "KRN room 101"), line(t + 1, 2, kOk, "77")},
         {}},
        {"a torn answer, the resend answered, the module's line after the answer",
         {line(t, 2, text::kSending.c_str(), "KRN room 101"),
          line(t + 1, 1, text::kBrokenRecord.c_str(), "KA"),
          line(t + 5, 2, text::kResending.c_str(), "KRN room 101"),
          line(t + 6, 2, kOk, "77"),
          line(t + 6, 1, kSecond, "KRN room 101")},
         {CheckReason::SecondCard}, 2},
        {"the module's line before the answer",
         {line(t, 2, text::kSending.c_str(), "KRN room 101"),
          line(t + 5, 2, text::kResending.c_str(), "KRN room 101"),
          line(t + 6, 1, kSecond, "KRN room 101"),
          line(t + 6, 2, kOk, "77")},
         {CheckReason::SecondCard}, 2},
        {"an older module that writes no line: the resend answered is still named",
         {line(t, 2, text::kSending.c_str(), "KRN room 101"),
          line(t + 5, 2, text::kResending.c_str(), "KRN room 101"),
          line(t + 6, 2, kOk, "77")},
         {CheckReason::SecondCard}, 2},
        {"the same, a description that names no type",
         {line(t, 2, text::kSending.c_str(), "room 101"),
          line(t + 5, 2, text::kResending.c_str(), "room 101"),
          line(t + 6, 2, kOk, "77")},
         {CheckReason::ResendAnswered}, 2},
        {"a reset just after the send",
         {line(t, 2, text::kSending.c_str(), "KRO room 102"),
          line(t + 1, 1, text::kSendNotCounted.c_str(), "KRO room 102"),
          line(t + 3, 2, text::kResending.c_str(), "KRO room 102"),
          line(t + 4, 2, kOk, "77"),
          line(t + 4, 1, kSecond, "KRO room 102")},
         {CheckReason::SecondCard}, 2, 1},
        {"a cancellation answered after a resend",
         {line(t, 2, text::kSending.c_str(), "KD room 103"),
          line(t + 10, 2, text::kResending.c_str(), "KD room 103"),
          line(t + 11, 2, kOk, "77"),
          line(t + 11, 1, kCancelTwice, "KD room 103")},
         {CheckReason::CancelRepeated}, 2},
        {"a cancellation given up",
         {line(t, 2, text::kSending.c_str(), "KD room 103"),
          line(t + 10, 1, text::kGiveUpLog.c_str(), "KD room 103"),
          line(t + 10, 1, text::kKeysMayBeCancelled.c_str(), "KD room 103")},
         {CheckReason::KeysMayBeCancelled}, 1},
        {"a key request given up",
         {line(t, 2, text::kSending.c_str(), "KRN room 104"),
          line(t + 10, 1, text::kGiveUpLog.c_str(), "KRN room 104"),
          line(t + 10, 1, text::kCardMayBeMade.c_str(), "KRN room 104")},
         {CheckReason::CardMayBeMade}, 1},
        {"held at a stop",
         {line(t, 2, text::kSending.c_str(), "KRN room 105"),
          line(t + 1, 2, text::kStopping.c_str()),
          line(t + 1, 2, text::kWaitingAtStop.c_str(), "KRN room 105"),
          line(t + 6, 1, text::kSentNoAnswerBeforeStop.c_str(), "KRN room 105"),
          line(t + 6, 1, text::kCardMayBeMade.c_str(), "KRN room 105"),
          line(t + 6, 2, text::kSentLe.c_str())},
         {CheckReason::HeldAtStop}, 1},
        {"not sent before the stop: no card can exist",
         {line(t, 2, text::kStopping.c_str()),
          line(t, 2, text::kNotSentBeforeStop.c_str(), "KRN room 106"),
          line(t, 2, text::kSentLe.c_str())},
         {}},
        {"two requests, each checked once",
         {line(t, 2, text::kSending.c_str(), "KRN room 107"),
          line(t + 5, 2, text::kResending.c_str(), "KRN room 107"),
          line(t + 6, 2, kOk, "77"),
          line(t + 6, 1, kSecond, "KRN room 107"),
          line(t + 7, 2, text::kSending.c_str(), "KRN room 108"),
          line(t + 8, 2, kOk, "78")},
         {CheckReason::SecondCard}, 2},
    };
    for (const CheckCase& c : cases) {
        DaySummary day = summaryOf(c.lines);
        ASSERT_EQ(day.cardsToCheck.size(), c.reasons.size()) << c.name;
        for (std::size_t i = 0; i < c.reasons.size(); ++i) EXPECT_EQ(day.cardsToCheck[i].reason, c.reasons[i]) << c.name;
        if (c.reasons.empty()) continue;
        const CardToCheck& first = day.cardsToCheck[0];
        EXPECT_EQ(first.sends, c.sends) << c.name;
        EXPECT_EQ(first.brokenSends, c.brokenSends) << c.name;
        const std::string& firstLine = c.lines[0];
        EXPECT_EQ(first.description, parseLine(firstLine.substr(0, firstLine.size() - 2)).detail) << c.name;
        EXPECT_EQ(day.channels.at(0).cardsToCheck, static_cast<std::int64_t>(c.reasons.size())) << c.name;
    }
}

// Every view opens with the list: the summary's text, the report's page
// (before its summary table) and the trouble view's heading.
TEST(CardsToCheck, ComeFirstInTheSummaryAndTheReport) {
    DaySummary day = summaryOf({
        line(t, 2, text::kSending.c_str(), "KRN room 314, 1 key"),
        line(t + 5, 2, text::kResending.c_str(), "KRN room 314, 1 key"),
        line(t + 6, 2, kOk, "77"),
        line(t + 6, 1, kSecond, "KRN room 314, 1 key"),
    });
    std::string summary = summaryText(day);
    std::size_t list = summary.find("CARDS TO CHECK at the keycard PC: 1 request");
    ASSERT_NE(list, std::string::npos) << summary;
    EXPECT_LT(list, summary.find("requests sent"));
    EXPECT_NE(summary.find("room 314"), std::string::npos);
    EXPECT_NE(summary.find(frontDeskAction(CheckReason::SecondCard)), std::string::npos);

    std::string html = htmlReport(day, ReportInput{"t", {"a"}, {}});
    std::size_t section = html.find("<section id=cards-to-check>");
    ASSERT_NE(section, std::string::npos);
    EXPECT_LT(section, html.find("<h2>Summary</h2>"));
    EXPECT_NE(html.find("room 314", section), std::string::npos);
    // The banner and the tables agree: no "No request failed" beside a card to check.
    EXPECT_EQ(html.find("No request failed."), std::string::npos);

    EXPECT_NE(cardsToCheckText(DaySummary()).find("none"), std::string::npos);
}

TEST(AnswerTimes, AreShownAgainstTheWaitsInForce) {
    const std::string params = "TCP/IP SERVER=10.0.0.5; TCP/IP PORT=4001; TIMEOUT=15; TIMEOUT KR=5; TIMEOUT INIT=5; "
                               "RETRY=3; FREQ=1000; ABORTIVE CLOSE=0; COMM DLL=kc_comm_tcp.dll";
    DaySummary day = summaryOf({
        line(t, 2, text::kParametersInForce.c_str(), params.c_str()),
        line(t + 1, 2, text::kSending.c_str(), "KRN room 101"),
        line(t + 7, 2, kOk, "1"),
        line(t + 8, 2, text::kSending.c_str(), "KRD room 102"),
        line(t + 13, 2, text::kResending.c_str(), "KRD room 102"),
        line(t + 17, 2, kOk, "2"),
        line(t + 18, 2, text::kSending.c_str(), "KRN room 103"),
        line(t + 19, 2, kOk, "3"),
        line(t + 20, 2, text::kSending.c_str(), "KD room 104"),
        line(t + 32, 2, text::kAnswerError.c_str(), "no such room"),
    });
    ASSERT_EQ(day.answerTimes.size(), 3u);
    const AnswerTimes& krn = day.answerTimes[0];
    EXPECT_EQ(krn.type, "KRN");
    EXPECT_EQ(krn.seconds, (std::vector<int>{6, 1}));
    EXPECT_EQ(krn.slowest(), 6);
    EXPECT_EQ(krn.afterTimeout, 1);
    EXPECT_EQ(krn.timeoutsInForce, std::vector<int>{5});
    const AnswerTimes& krd = day.answerTimes[1];
    EXPECT_EQ(krd.seconds, std::vector<int>{9});  // from the first send
    EXPECT_EQ(krd.afterTimeout, 1);
    const AnswerTimes& kd = day.answerTimes[2];
    EXPECT_EQ(kd.type, "KD");
    EXPECT_EQ(kd.afterTimeout, 0);  // 12 s against TIMEOUT 15
    EXPECT_EQ(kd.timeoutsInForce, std::vector<int>{15});

    // Whole seconds can make a late answer look in time: one sent again
    // when its wait ran out is late all the same, unless a torn record made
    // the resend.
    DaySummary seconds = summaryOf({
        line(t, 2, text::kParametersInForce.c_str(), params.c_str()),
        line(t + 1, 2, text::kSending.c_str(), "KRN room 101"),
        line(t + 5, 2, text::kResending.c_str(), "KRN room 101"),
        line(t + 5, 2, kOk, "1"),
        line(t + 6, 2, text::kSending.c_str(), "KRN room 102"),
        line(t + 7, 1, text::kBrokenRecord.c_str(), "KA"),
        line(t + 11, 2, text::kResending.c_str(), "KRN room 102"),
        line(t + 11, 2, kOk, "2"),
    });
    ASSERT_EQ(seconds.answerTimes.size(), 1u);
    EXPECT_EQ(seconds.answerTimes[0].afterTimeout, 1);

    // A request whose send met a broken link measures the outage: left out.
    DaySummary broken = summaryOf({
        line(t, 2, text::kParametersInForce.c_str(), params.c_str()),
        line(t + 1, 2, text::kSending.c_str(), "KRN room 101"),
        line(t + 2, 1, text::kSendNotCounted.c_str(), "KRN room 101"),
        line(t + 60, 2, text::kResending.c_str(), "KRN room 101"),
        line(t + 61, 2, kOk, "1"),
    });
    EXPECT_TRUE(broken.answerTimes.empty());

    std::string summary = summaryText(day);
    EXPECT_NE(summary.find("TIMEOUT KR 5 s"), std::string::npos) << summary;
    EXPECT_NE(summary.find("set TIMEOUT KR in kc_service.ini above the slowest answer, to 11 s"), std::string::npos)
        << summary;
    EXPECT_EQ(answerAdvice(kd), "");
    std::string html = htmlReport(day, ReportInput{"t", {"a"}, {}});
    EXPECT_NE(html.find("Answer times against the waits in force"), std::string::npos);
}

// Two host programs on one log: one's start and stop are no link break or
// stop of the other, and the views say that the log is shared.
TEST(SharedLog, TwoProgramsAreNotReadAsBreaksOrStops) {
    const std::string a = withValue(text::kProgramProcessFormat, "Host.exe pid 4242");
    const std::string b = withValue(text::kProgramProcessFormat, "Night.exe pid 5151");
    // The program line may come before its start's "Protokol: N je
    // pokrenut" or after it.
    for (bool programFirst : {true, false}) {
        SCOPED_TRACE(programFirst ? "program line first" : "program line after the start");
        const std::string startedLine = line(t + 100, 2, withValue(text::kStartedFormat, "1"));
        DaySummary day = summaryOf({
            line(t, 2, a),
            line(t, 2, withValue(text::kStartedFormat, "1")),
            line(t + 1, 2, text::kLinkInitInProgress.c_str()),
            line(t + 2, 2, text::kLinkInitDone.c_str()),
            programFirst ? line(t + 100, 2, b) : startedLine,
            programFirst ? startedLine : line(t + 100, 2, b),
            line(t + 101, 2, text::kLinkInitInProgress.c_str()),
            line(t + 102, 2, text::kLinkInitDone.c_str()),
            line(t + 200, 2, text::kStopping.c_str()),
            line(t + 200, 2, text::kSentLe.c_str()),
            line(t + 200, 2, text::kStopped.c_str()),
            line(t + 300, 2, text::kSending.c_str(), "KRN room 101"),
            line(t + 301, 2, kOk, "1"),
        });
        EXPECT_TRUE(day.programsOverlap);
        ASSERT_EQ(day.programs.size(), 2u);
        EXPECT_EQ(day.programs[1].name, "Night.exe pid 5151");
        EXPECT_EQ(day.programs[1].starts, 1);
        EXPECT_EQ(day.programs[1].firstAt, t + 100);
        const ChannelSummary& c = day.channels.at(0);
        EXPECT_EQ(c.linkBreaks, 0);
        for (const Interval& i : c.timeline) {
            EXPECT_NE(i.state, LinkState::Stopped) << clockText(i.from);
            if (i.from >= t + 2) {
                EXPECT_EQ(i.state, LinkState::Up) << clockText(i.from);
            }
        }
        EXPECT_NE(summaryText(day).find("PROGRAMS SHARE THIS LOG: Host.exe pid 4242 (1 start, from 10:00:00); "
                                        "Night.exe pid 5151 (1 start, from 10:01:40)."),
                  std::string::npos)
            << summaryText(day);
    }
}

TEST(SharedLog, OneProgramRestartedIsNoSharing) {
    DaySummary day = summaryOf({
        line(t, 2, withValue(text::kProgramProcessFormat, "Host.exe pid 4242")),
        line(t, 2, withValue(text::kStartedFormat, "1")),
        line(t + 50, 2, text::kStopped.c_str()),
        line(t + 60, 2, withValue(text::kStartedFormat, "1")),
        line(t + 60, 2, withValue(text::kProgramProcessFormat, "Host.exe pid 4343")),
    });
    EXPECT_FALSE(day.programsOverlap);
    EXPECT_EQ(programsText(day), "");
}

// Torn records are summed by the module: one line for the first, then the
// count since it; the summary counts every record once.
TEST(Summary, TornRecordsAreCountedFromTheFirstLineAndTheCounts) {
    DaySummary day = summaryOf({
        line(t, 1, text::kBrokenRecord.c_str(), "KA"),
        line(t + 60, 1, withValue(text::kBrokenRecordsSinceFirstFormat, "400")),
        line(t + 120, 1, withValue(text::kBrokenRecordsSinceFirstFormat, "1000")),
        line(t + 600, 1, text::kBrokenRecord.c_str(), "KA"),
    });
    EXPECT_EQ(day.channels.at(0).brokenRecords, 1 + 1000 + 1);
}

// The trouble view takes a line by its row's kind: routine steps stay out,
// every line a support engineer must read is in, at any level.
TEST(TroubleView, TakesEveryTroubleAndNothingRoutine) {
    struct Case {
        std::string message;
        int level;
        Source source;
        bool trouble;
    };
    const Case cases[] = {
        {text::kSending.c_str(), 2, Source::Protocol, false},
        {kOk, 2, Source::Protocol, false},
        {text::kLinkInitDone.c_str(), 2, Source::Protocol, false},
        {text::kResending.c_str(), 2, Source::Protocol, true},
        {text::kSendNotCounted.c_str(), 1, Source::Protocol, true},
        {text::kBrokenRecord.c_str(), 1, Source::Protocol, true},
        {withValue(text::kBrokenRecordsSinceFirstFormat, "12"), 1, Source::Protocol, true},
        {text::kWaitingAtStop.c_str(), 2, Source::Protocol, true},
        {text::kNotSentBeforeStop.c_str(), 2, Source::Protocol, true},
        {text::kLinkRestart.c_str(), 2, Source::Protocol, true},
        {kSecond, 1, Source::Protocol, true},
        {withValue(text::kEntriesNotWrittenFormat, "4"), 1, Source::Protocol, true},
        {tcp::messages::kConnected, 2, Source::Tcp, false},
        {tcp::messages::kClosedByPeer, 1, Source::Tcp, true},
        {tcp::messages::kEntriesDropped, 2, Source::Tcp, true},
    };
    for (const Case& c : cases) {
        Entry e;
        e.message = c.message;
        e.level = c.level;
        e.source = c.source;
        EXPECT_EQ(isTrouble(e), c.trouble) << readable(c.message);
    }
}

}  // namespace
}  // namespace kc::kclog
