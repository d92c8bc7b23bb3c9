// The protocol's log and the TCP module's read as one day: in the order
// things happened, numbered once, the link's down times from both, the
// trouble view, and the command line's rules.
#include <gtest/gtest.h>

#include "day_files.h"
#include "kc_log/day_sources.h"
#include "kc_log/day_summary.h"
#include "kc_log/html_report.h"
#include "kc_log/entry_text.h"
#include "kc_log/options.h"
#include "kc_log/summary_text.h"
#include "log/messages.h"

namespace kc::kclog {
namespace {

using test::DayFiles;
using test::line;

const char kTcpName[] = "kc_comm_tcp Host pid 7";

// The TCP module's files beside a DayFiles' log (Host.log.20261223).
struct TcpFiles {
    explicit TcpFiles(const DayFiles& d)
        : log(d.folder() + "Host.kc_comm_tcp.log.20261223"), index(d.folder() + "Host.kc_comm_tcp.ndx.20261223") {}
    void append(const std::vector<std::string>& lines) {
        std::FILE* l = std::fopen(log.c_str(), "ab");
        std::FILE* x = std::fopen(index.c_str(), "ab");
        for (const std::string& s : lines) {
            std::fprintf(x, "%010ld\r\n", std::ftell(l));
            std::fwrite(s.data(), 1, s.size(), l);
        }
        std::fclose(l);
        std::fclose(x);
    }
    std::string log, index;
};

std::string tcpLine(int s, int ms, long long after, int level, const char* message, const char* detail) {
    return line(s, level, message, detail, "127.0.0.1:4001", kTcpName, ms, after);
}

// A break at 10:00:05.300, seen by the protocol only at 10:00:05 after its
// "Šalje se zahtjev" of the same second; the refusals after it; the link
// back at 10:04:40.
struct OutageDay {
    OutageDay() : tcp(d) {
        const int t = 10 * 3600;
        d.append({line(t, 2, text::kStartedFormat.c_str()),                      // 1
                  line(t + 1, 2, text::kLinkInitInProgress.c_str()),             // 2
                  line(t + 1, 2, text::kLinkInitDone.c_str()),                   // 3
                  line(t + 5, 2, text::kSending.c_str(), "KRN room 101"),        // 4
                  line(t + 5, 2, text::kLinkInitInProgress.c_str()),             // 5
                  line(t + 5, 2, text::kLinkInitFailed.c_str()),                 // 6
                  line(t + 280, 2, text::kLinkInitInProgress.c_str()),           // 7
                  line(t + 280, 2, text::kLinkInitDone.c_str())});               // 8
        tcp.append({tcpLine(t, 900, 1, 2, "Connected", "local a, remote b"),
                    tcpLine(t + 5, 300, 4, 1, "Connection broken: reset by the peer", "error 104"),
                    tcpLine(t + 5, 800, 6, 0, "Connection attempt failed: refused", "error 111"),
                    tcpLine(t + 280, 100, 6, 0, "Connection attempts keep failing", "refused 540 times"),
                    tcpLine(t + 280, 200, 6, 2, "Connected", "local c, remote d")});
        o.log = d.log();
    }
    DayFiles d{"merged"};
    TcpFiles tcp;
    Options o;
};

TEST(MergedDay, TcpLinesStandWhereTheirEventHappenedAndTheDayIsNumberedOnce) {
    OutageDay day;
    Notes notes;
    std::vector<LogFiles> files = daySources(day.o, notes);
    ASSERT_EQ(files.size(), 2u);
    std::vector<std::pair<std::int64_t, std::string>> seen;
    readMerged(files, notes, [&](Entry& e) { seen.emplace_back(e.number, e.message); });
    const std::vector<std::string> order{text::kStartedFormat.c_str(), "Connected",
                                         text::kLinkInitInProgress.c_str(), text::kLinkInitDone.c_str(),
                                         text::kSending.c_str(), "Connection broken: reset by the peer",
                                         text::kLinkInitInProgress.c_str(), text::kLinkInitFailed.c_str(),
                                         "Connection attempt failed: refused", "Connection attempts keep failing",
                                         "Connected", text::kLinkInitInProgress.c_str(), text::kLinkInitDone.c_str()};
    ASSERT_EQ(seen.size(), order.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(seen[i].second, order[i]) << i;
    }
}

// --tail and --follow put the two files' last entries together: the last n
// entries of the merged day, as the day read from its start gives them,
// whatever n is. A window that opens with a run of lost entries takes in
// no TCP line from before it, and the run counts as its entries.
TEST(MergedDay, TheTailIsTheEndOfTheMergedDay) {
    DayFiles d("mergedtail");
    TcpFiles tcp(d);
    d.append({line(36001, 2, "first"), line(36002, 2, "second")});
    const std::int64_t end = d.logSize();
    for (std::int64_t lineBefore : {0, 61, 61 + 58}) d.appendRecord(end + lineBefore);
    d.append({line(36009, 2, "after 1"), line(36010, 2, "after 2")});
    tcp.append({tcpLine(36001, 500, 1, 2, "Connected", "local a, remote b"),
                tcpLine(36009, 500, 6, 2, "Connection closed", "by the peer")});
    Options o;
    o.log = d.log();
    Notes notes;
    const std::vector<LogFiles> files = daySources(o, notes);
    ASSERT_EQ(files.size(), 2u);
    std::vector<Entry> whole;
    readMerged(files, notes, [&](Entry& e) { whole.push_back(e); });
    ASSERT_EQ(whole.size(), 7u);
    for (std::size_t n = 1; n <= 10; ++n) {
        SCOPED_TRACE("--tail " + std::to_string(n));
        std::vector<Entry> expected = whole;
        keepLast(expected, n);
        std::int64_t count = 0;
        std::vector<std::vector<Entry>> tails;
        for (const LogFiles& f : files) {
            std::int64_t next = 0;
            tails.push_back(readTail(f, n, notes, nullptr, &next));
            ASSERT_GT(next, 0);
            count += next - 1;
        }
        std::vector<Entry> tail = mergeTails(tails[0], tails[1]);
        keepLast(tail, n);
        numberFromTheEnd(tail, count);
        ASSERT_EQ(tail.size(), expected.size());
        for (std::size_t k = 0; k < tail.size(); ++k) {
            EXPECT_EQ(tail[k].number, expected[k].number) << k;
            EXPECT_EQ(tail[k].lost, expected[k].lost) << k;
            EXPECT_EQ(tail[k].message, expected[k].message) << k;
        }
    }
}

TEST(MergedDay, TheOutageRunsFromTheBreakToTheLinksReturn) {
    OutageDay day;
    Notes notes;
    DaySummary s = summarise(daySources(day.o, notes), notes);
    ASSERT_FALSE(s.channels.empty());
    const ChannelSummary& c = s.channels[0];
    EXPECT_EQ(c.linkBreaks, 1);
    EXPECT_EQ(c.connectionBreaks, 1);
    EXPECT_EQ(c.linkStarts, 2);
    EXPECT_EQ(c.longestDown, 275);
    EXPECT_EQ(c.longestDownFrom, 10 * 3600 + 5);
    // Down only where it was, no row of no length, and no two rows of one
    // state one after the other.
    std::vector<std::pair<int, int>> downs;
    for (std::size_t k = 0; k < c.timeline.size(); ++k) {
        const Interval& i = c.timeline[k];
        EXPECT_LT(i.from, i.to);
        if (k > 0) {
            EXPECT_NE(c.timeline[k - 1].state, i.state);
        }
        if (i.state == LinkState::Down) downs.emplace_back(i.from, i.to);
    }
    EXPECT_EQ(downs, (std::vector<std::pair<int, int>>{{36000, 36001}, {36005, 36280}}));
    EXPECT_NE(summaryText(s).find("0:04:35 from 10:00:05"), std::string::npos) << summaryText(s);
}

// A break and the link's return within one second leave one run of "up".
TEST(MergedDay, ABreakOfLessThanASecondLeavesTheLinkUpInOneRun) {
    SummaryBuilder b;
    for (const std::string& l : {line(100, 2, text::kLinkInitInProgress.c_str()), line(101, 2, text::kLinkInitDone.c_str()),
                                 line(110, 2, text::kLinkInitInProgress.c_str()), line(110, 2, text::kLinkInitDone.c_str()),
                                 line(120, 2, text::kSending.c_str(), "KRN")}) {
        b.add(parseLine(l.substr(0, l.size() - 2)));
    }
    DaySummary s = b.finish();
    ASSERT_EQ(s.channels.size(), 1u);
    const std::vector<Interval>& t = s.channels[0].timeline;
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].state, LinkState::Down);
    EXPECT_EQ(t[1].state, LinkState::Up);
    EXPECT_EQ(t[1].from, 101);
    EXPECT_EQ(t[1].to, 120);
    EXPECT_EQ(s.channels[0].linkBreaks, 1);
}

TEST(MergedDay, AMissingTcpLogMakesTheDayIncompleteOnTheSummaryItself) {
    DayFiles d("no_tcp");
    d.append({line(36000, 2, text::kSending.c_str(), "KRN room 1")});
    Options o;
    o.log = d.log();
    Notes notes;
    std::vector<LogFiles> files = daySources(o, notes);
    EXPECT_EQ(files.size(), 1u);
    DaySummary s = summarise(files, notes);
    std::string text = summaryText(s, notes.all());
    EXPECT_EQ(text.rfind("THE DAY IS INCOMPLETE", 0), 0u) << text;
    EXPECT_NE(text.find("no TCP module log " + d.folder() + "Host.kc_comm_tcp.log.20261223"), std::string::npos);
}

TEST(MergedDay, TheTroubleViewShowsEveryTroubleWhateverItsLevel) {
    struct Case {
        std::string line;
        bool trouble;
    };
    const Case cases[] = {
        {line(1, 2, text::kAnswerError.c_str(), "jammed"), true},
        {line(1, 2, text::kLinkInitFailed.c_str()), true},
        {line(1, 1, text::kNotSupported.c_str(), "x"), true},
        {line(1, 1, text::kGiveUpLog.c_str(), "x"), true},
        {line(1, 0, text::kCommModuleLoadFailed.c_str()), true},
        {line(1, 2, text::kLeNotSent.c_str()), true},
        {line(1, 2, text::kSending.c_str(), "KRN"), false},
        {line(1, 2, text::kLinkInitDone.c_str()), false},
    };
    Filter trouble;
    trouble.trouble = true;
    for (const Case& c : cases) {
        Entry e = parseLine(c.line.substr(0, c.line.size() - 2));
        EXPECT_EQ(matches(trouble, e), c.trouble) << c.line;
    }
    const std::string r = tcpLine(1, 0, 0, 0, "Connection attempt failed: refused", "e");
    Entry refused = parseLine(r.substr(0, r.size() - 2));
    refused.source = Source::Tcp;
    EXPECT_TRUE(matches(trouble, refused));
    Entry garbled = parseLine("not a line");
    EXPECT_TRUE(matches(trouble, garbled));
}

TEST(MergedDay, GrepFoldsTheAccentedLettersAndCanDropTheAccents) {
    const std::string l = line(1, 1, text::kGiveUpLog.c_str());
    Entry e = parseLine(l.substr(0, l.size() - 2));
    Filter upper, plain, plainOff;
    upper.text = "BRI\xC5\xA0" "E";  // BRIŠE
    plain.text = "brise";
    plain.plainLetters = true;
    plainOff.text = "brise";
    EXPECT_TRUE(matches(upper, e));
    EXPECT_TRUE(matches(plain, e));
    EXPECT_FALSE(matches(plainOff, e));
}

TEST(Options, EveryMistakeIsAnErrorAndTheLevelsGoByTheirPrintedNames) {
    struct Case {
        std::vector<const char*> args;
        bool ok;
        int level;
    };
    const Case cases[] = {
        {{"--level", "WARN"}, true, 1},   {{"--level", "warn"}, true, 1},  {{"--level", "ERROR"}, true, 0},
        {{"--level", "INFO"}, true, 2},   {{"--level", "1"}, true, 1},     {{"--level", "loud"}, false, 0},
        {{"--entry", "0"}, false, 0},     {{"--count", "2"}, false, 0},    {{"--entry", "3", "--count", "2"}, true, 2},
        {{"--tail", "x"}, false, 0},      {{"--frobnicate"}, false, 0},    {{"--trouble"}, true, 2},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"kc_log"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back("Host.log.20261223");
        ParsedOptions p = parseOptions(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(p.error.empty(), c.ok) << c.args[0] << " " << p.error;
        if (c.ok) {
            EXPECT_EQ(p.options.filter.maxLevel, c.level) << c.args[0];
        }
        EXPECT_EQ(p.error.find('\n'), std::string::npos);
    }
}

// A TCP log of another day (named by hand, or a copy) is merged by its clock
// alone; the reading says so. The same day's says nothing.
TEST(MergedDay, ATcpLogOfAnotherDayIsSaid) {
    for (bool otherDay : {false, true}) {
        DayFiles d(otherDay ? "tcp_other_day" : "tcp_same_day");
        d.append({line(36000, 2, text::kSending.c_str(), "KRN room 101")});
        TcpFiles tcp(d);
        std::string event = tcpLine(36001, 0, 1, 1, "Connection broken: reset by the peer", "error 104");
        if (otherDay) event.replace(event.find("23.12.2026"), 10, "22.12.2026");
        tcp.append({event});
        Options o;
        o.log = d.log();
        Notes notes;
        summarise(daySources(o, notes), notes);
        bool said = false;
        for (const std::string& n : notes.all()) said = said || n.find("holds entries of 22.12.2026") != std::string::npos;
        EXPECT_EQ(said, otherDay);
    }
}

// A day of refusals holds a line a second: the summary counts every one and
// keeps only the first for its table.
TEST(MergedDay, ConnectionProblemsAreCountedAllAndKeptFew) {
    SummaryBuilder b;
    const long long lines = static_cast<long long>(DaySummary::kMostProblemsKept) + 500;
    for (long long i = 0; i < lines; ++i) {
        std::string l = tcpLine(36000 + static_cast<int>(i % 3600), 0, 0, 0, "Connection attempt failed: refused", "error 111");
        Entry e = parseLine(l.substr(0, l.size() - 2));
        e.source = Source::Tcp;
        b.add(e);
    }
    DaySummary day = b.finish();
    EXPECT_EQ(day.connectionProblemLines, lines);
    EXPECT_EQ(day.connectionProblems.size(), DaySummary::kMostProblemsKept);
    EXPECT_NE(summaryText(day).find(std::to_string(lines) + " connection problem line(s)"), std::string::npos);
    EXPECT_NE(htmlReport(day, ReportInput{"t", {"a"}, {}}).find("The first 1000 of 1500"), std::string::npos);
}

}  // namespace
}  // namespace kc::kclog
