// What the summary reads from the lines the module writes, the gloss of
// every module text, and the texts as a person sees them.
#include <gtest/gtest.h>

#include <cstring>

#include "day_files.h"
#include "kc_log/day_sources.h"
#include "kc_log/entry_text.h"
#include "kc_log/glossary.h"
#include "kc_log/html_report.h"
#include "kc_log/summary_text.h"
#include "kc_log/uncertain_cards.h"
#include "log/messages.h"

namespace kc::kclog {
namespace {

using test::line;
using test::summaryOf;
using test::withValue;

TEST(Summary, CountsEachOutcomeFromItsLine) {
    const int t = 10 * 3600;
    DaySummary day = summaryOf({
        line(t, 2, withValue(text::kStartedFormat, "1")),
        line(t + 1, 2, text::kLinkInitInProgress.c_str()),
        line(t + 3, 2, text::kLinkInitDone.c_str()),
        line(t + 4, 2, text::kSending.c_str(), "KRN room 101"),
        line(t + 5, 2, withValue(text::kAnswerOkFormat, "77"), "77"),
        line(t + 6, 2, text::kSending.c_str(), "KRN room 102"),
        line(t + 7, 2, text::kResending.c_str(), "KRN room 102"),
        line(t + 8, 2, text::kAnswerError.c_str(), "card jammed"),
        line(t + 9, 2, text::kSending.c_str(), "KD room 103"),
        line(t + 10, 2, text::kResending.c_str(), "KD room 103"),
        line(t + 11, 1, text::kGiveUpLog.c_str(), "KD room 103"),
        line(t + 12, 1, text::kNotSupported.c_str(), "\x8A" "ifra zahtjeva: KRX"),
        line(t + 13, 2, text::kAnswerUnknownRequest.c_str(), ""),
        // The link breaks for a minute and comes back.
        line(t + 20, 2, text::kLinkInitInProgress.c_str()),
        line(t + 25, 2, text::kLinkInitFailed.c_str()),
        line(t + 80, 2, text::kLinkInitDone.c_str()),
        // A stop while a request is out.
        line(t + 90, 2, text::kSending.c_str(), "KRO room 104"),
        line(t + 91, 2, text::kStopping.c_str()),
        line(t + 91, 2, text::kSentLe.c_str()),
        line(t + 91, 2, text::kStopped.c_str()),
    });
    ASSERT_EQ(day.channels.size(), 1u);
    const ChannelSummary& c = day.channels[0];
    EXPECT_EQ(c.address, "127.0.0.1:4001");
    EXPECT_EQ(c.sent, 4);
    EXPECT_EQ(c.resent, 2);
    EXPECT_EQ(c.answeredOk, 1);
    EXPECT_EQ(c.answeredError, 1);
    EXPECT_EQ(c.givenUp, 1);
    EXPECT_EQ(c.refused, 1);
    EXPECT_EQ(c.lateAnswers, 1);
    EXPECT_EQ(c.releasedAtStop, 1);
    EXPECT_EQ(c.linkStarts, 2);
    EXPECT_EQ(c.linkBreaks, 1);
    EXPECT_EQ(c.handshakeFailures, 1);
    EXPECT_EQ(c.longestDown, 60);
    EXPECT_EQ(c.longestDownFrom, t + 20);
    EXPECT_FALSE(c.longestDownOpen);
    EXPECT_EQ(c.perHour[10][static_cast<int>(Outcome::Ok)], 1);
    EXPECT_EQ(c.perHour[10][static_cast<int>(Outcome::GivenUp)], 1);

    // The failures carry the request's description and the reason.
    ASSERT_EQ(day.failures.size(), 3u);
    EXPECT_EQ(day.failures[0].description, "KRN room 102");
    EXPECT_EQ(day.failures[0].reason, "card jammed");
    EXPECT_EQ(day.failures[1].description, "KD room 103");
    EXPECT_EQ(day.failures[1].reason, "no answer after 2 sends");
    EXPECT_EQ(day.failures[2].kind, "refused");
}

TEST(Summary, AServerThatNeverAnswersIsDownUntilTheLogsEnd) {
    // A wrong port: the module starts and nothing follows until the stop.
    const int t = 8 * 3600;
    DaySummary day = summaryOf({
        line(t, 2, withValue(text::kStartedFormat, "1")),
        line(t + 600, 2, text::kStopping.c_str()),
        line(t + 600, 2, text::kSentLe.c_str()),
        line(t + 600, 2, text::kStopped.c_str()),
        line(t + 700, 2, withValue(text::kStartedFormat, "1")),
        line(t + 1000, 2, text::kSending.c_str(), "x"),
    });
    const ChannelSummary& c = day.channels.at(0);
    EXPECT_EQ(c.linkStarts, 0);
    EXPECT_EQ(c.longestDown, 600);
    EXPECT_FALSE(c.longestDownOpen);
    ASSERT_GE(c.timeline.size(), 3u);
    EXPECT_EQ(c.timeline.back().state, LinkState::Down);
    EXPECT_EQ(c.timeline.back().to, t + 1000);
}

TEST(Summary, ChannelsAreKeptApart) {
    DaySummary day = summaryOf({
        line(100, 2, text::kSending.c_str(), "a", "10.0.0.1:4001"),
        line(101, 2, text::kSending.c_str(), "b", "10.0.0.2:4001"),
        line(102, 2, withValue(text::kAnswerOkFormat, "1"), "1", "10.0.0.2:4001"),
    });
    ASSERT_EQ(day.channels.size(), 2u);
    EXPECT_EQ(day.channels[0].answeredOk, 0);
    EXPECT_EQ(day.channels[1].answeredOk, 1);
}

// Each text, logged with a value where it has a conversion, is found as its
// own row: a text that another row's prefix swallowed would be counted, glossed
// and sorted as that other text.
TEST(Glossary, EveryModuleTextHasItsGloss) {
    for (const text::MessageText& row : text::kMessageTexts) {
        std::string logged = std::strchr(row.cp1250, '%') != nullptr ? withValue(row.cp1250, "42") : row.cp1250;
        EXPECT_EQ(moduleText(logged), &row) << row.name << " is taken for " << messageName(logged);
        std::string gloss = englishGloss(logged);
        EXPECT_FALSE(gloss.empty()) << row.name;
        EXPECT_EQ(gloss.find('%'), std::string::npos) << row.name << ": " << gloss;
    }
    for (const tcp::messages::MessageText& row : tcp::messages::kMessageTexts) {
        EXPECT_EQ(tcpText(row.text), &row) << row.name;
    }
}

TEST(Glossary, ValuesGoIntoTheGloss) {
    EXPECT_EQ(englishGloss(withValue(text::kAnswerOkFormat, "A7")), "Received KA - OK (A7)");
    EXPECT_EQ(englishGloss(withValue(text::kStartedFormat, "4294967296")), "Protocol 4294967296 has started");
    EXPECT_EQ(englishGloss(text::kSending.c_str()), "Sending the request");
    EXPECT_EQ(englishGloss("Something else"), "");
    EXPECT_STREQ(messageName(text::kGiveUpLog.c_str()), "kGiveUpLog");
}

TEST(EntryText, DecodesAndShowsControlBytes) {
    EXPECT_EQ(readable("\x8A" "alje"), "\xC5\xA0" "alje");
    EXPECT_EQ(readable("a\x1B[31mb\x7F"), "a\\x1B[31mb\\x7F");
    Entry e = parseLine("Vidi\t1.2.3.4:5\t23.12.2026\t14:02:11\t1\t\x8A" "alje se zahtjev\troom 1");
    EntryFormat f;
    f.english = true;
    EXPECT_EQ(formatEntry(e, f),
              "14:02:11 WARN  Vidi 1.2.3.4:5  \xC5\xA0" "alje se zahtjev [Sending the request] | room 1\n");
}

TEST(EntryText, FiltersByLevelChannelTimeAndText) {
    Entry e = parseLine("Vidi\t10.0.0.1:4001\t23.12.2026\t14:00:00\t1\t\x8A" "alje se zahtjev\tKRN room 101");
    struct Case {
        Filter filter;
        bool passes;
    };
    Filter error, channel, other, early, late, word, gloss, croatian;
    error.maxLevel = 0;
    channel.channel = "10.0.0.1";
    other.channel = "10.0.0.2";
    early.to = 13 * 3600;
    late.from = 14 * 3600;
    word.text = "ROOM 101";
    gloss.text = "sending";
    croatian.text = "\xC5\xA0" "alje";
    const Case cases[] = {{Filter(), true}, {error, false}, {channel, true}, {other, false}, {early, false},
                          {late, true},     {word, true},    {gloss, true},  {croatian, true}};
    for (const Case& c : cases) EXPECT_EQ(matches(c.filter, e), c.passes);
}

TEST(HtmlReport, OutsideTextCannotBecomeMarkup) {
    DaySummary day = summaryOf({
        line(100, 2, text::kSending.c_str(), "<script>alert(1)</script>"),
        line(101, 2, text::kAnswerError.c_str(), "\"><img src=x>"),
    });
    std::string html = htmlReport(day, ReportInput{"t", {"a"}, {}});
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;"), std::string::npos);
    // Nothing is fetched from outside.
    EXPECT_EQ(html.find("http://"), std::string::npos);
    EXPECT_EQ(html.find("href"), std::string::npos);
}

TEST(DaySources, FindsTheIndexAndTheTcpLogOfTheSameDay) {
    test::DayFiles d("sources");
    std::string dir = d.log().substr(0, d.log().find_last_of('/') + 1);
    { std::FILE* f = std::fopen((dir + "kc_comm_tcp.log.20261223").c_str(), "wb"); std::fclose(f); }
    Options o;
    o.log = d.log();
    Notes notes;
    std::vector<LogFiles> files = daySources(o, notes);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].index, d.index());
    EXPECT_EQ(files[1].log, dir + "kc_comm_tcp.log.20261223");
    EXPECT_EQ(files[1].index, dir + "kc_comm_tcp.ndx.20261223");
    EXPECT_EQ(files[1].source, Source::Tcp);
    o.noTcpLog = true;
    EXPECT_EQ(daySources(o, notes).size(), 1u);
}

}  // namespace
}  // namespace kc::kclog

namespace kc::kclog {
namespace {

// A give-up and a stop before the answer came both leave the card uncertain;
// the summary and the report count them, an ordinary answer does not.
TEST(Summary, CountsTheRequestsWhoseCardMayHaveBeenMade) {
    const int t = 11 * 3600;
    SummaryBuilder b;
    for (const std::string& l : {
             test::line(t, 2, text::kSending.c_str(), "KRN room 101"),
             test::line(t + 3, 1, text::kGiveUpLog.c_str(), "KRN room 101"),
             test::line(t + 3, 1, text::kCardMayBeMade.c_str(), "KRN room 101"),
             test::line(t + 4, 2, text::kSending.c_str(), "KRN room 102"),
             test::line(t + 5, 2, text::kStopping.c_str()),
             test::line(t + 10, 1, text::kSentNoAnswerBeforeStop.c_str(), "KRN room 102"),
             test::line(t + 10, 1, text::kCardMayBeMade.c_str(), "KRN room 102"),
             test::line(t + 10, 2, text::kSentLe.c_str()),
         }) {
        b.add(parseLine(l.substr(0, l.size() - 2)));
    }
    DaySummary day = b.finish();
    ASSERT_EQ(day.channels.size(), 1u);
    EXPECT_EQ(day.channels[0].cardMayBeMade, 2);
    EXPECT_EQ(cardsMayBeMade(day), 2);
    EXPECT_NE(summaryText(day).find("card may have been made (check it)            2"), std::string::npos)
        << summaryText(day);
    ASSERT_EQ(day.cardsToCheck.size(), 2u);
    EXPECT_EQ(day.cardsToCheck[0].reason, CheckReason::CardMayBeMade);
    EXPECT_EQ(day.cardsToCheck[1].reason, CheckReason::HeldAtStop);
    EXPECT_EQ(day.cardsToCheck[1].description, "KRN room 102");
}

}  // namespace
}  // namespace kc::kclog
