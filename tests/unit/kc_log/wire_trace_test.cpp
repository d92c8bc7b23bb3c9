// The wire trace read beside the day's log: the requests sent on the wire
// against the log's send lines, a request the log lacks named, a trace of
// another day and no trace at all. The trace lines are made with the trace
// writer's own rendering of the bytes.
#include <gtest/gtest.h>

#include <cstdio>

#include "day_files.h"
#include "kc_log/day_sources.h"
#include "kc_log/options.h"
#include "kc_log/summary_text.h"
#include "kc_log/wire_trace_reader.h"
#include "log/messages.h"
#include "tcp/wire_trace.h"

namespace kc::kclog {
namespace {

using test::DayFiles;
using test::line;

// One trace line as the TCP module writes it: HH:MM:SS.mmm, the direction,
// the delivery's bytes made readable.
std::string traceLine(int s, const char* direction, const std::string& record) {
    std::string framed = "\x02" + record + "\x03";
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d.250\t", s / 3600, s / 60 % 60, s % 60);
    return clock + std::string(direction) + "\t" +
           tcp::WireTrace::readable(framed.data(), static_cast<int>(framed.size())) + "\r\n";
}

void writeTrace(const std::string& path, const std::vector<std::string>& lines) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (const std::string& l : lines) std::fwrite(l.data(), 1, l.size(), f);
    std::fclose(f);
}

const int kNine = 9 * 3600;

std::vector<LogFiles> filesOf(const DayFiles& d) { return {{d.log(), d.index(), Source::Protocol}}; }

// The summary of 23.12.2026, the day of d's files, with the trace beside
// them placed in it as the command line's options ask.
DaySummary withTracePlaced(const DayFiles& d, Notes& notes, const Options& options = Options()) {
    DaySummary day;
    day.date = "23.12.2026";
    placeWireTrace(options, filesOf(d), day, notes);
    return day;
}

TEST(WireTrace, ARequestRecordGivesItsTypeAndRoom) {
    struct Case {
        std::string line;
        bool request;
        const char* type;
        const char* room;
    } cases[] = {
        {traceLine(kNine, "send", "KRN|WSVorn|KTN|KC1|RN314|DT12:00|"), true, "KRN", "314"},
        {traceLine(kNine, "send", "KD|WSVorn|RN101|KC2|"), true, "KD", "101"},
        {traceLine(kNine, "send", "KRO|WSVorn|KTO|"), true, "KRO", ""},
        {traceLine(kNine, "recv", "KA|RN314|"), false, "", ""},   // an answer, not a request
        {traceLine(kNine, "send", "LS|DA261223|"), false, "", ""},  // the link's own record
        {"09:00:00.000\tnote\ttrace stopped: the day's size limit is reached\r\n", false, "", ""},
        {"garbage", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string l = c.line.substr(0, c.line.size() - 2);
        WireRequest r;
        ASSERT_EQ(wireRequestOf(l, &r), c.request) << l;
        if (!c.request) continue;
        EXPECT_EQ(r.at, kNine);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.room, c.room);
    }
}

TEST(WireTrace, ARequestTheLogLacksIsNamedWithItsTimeTypeAndRoom) {
    DayFiles d("wire_trace");
    d.append({line(kNine, 2, text::kSending.c_str(), "KRN room 101"),
              line(kNine + 1, 2, test::withValue(text::kAnswerOkFormat.c_str(), "1"), "KRN room 101"),
              // 09:10:05: the send of room 314 and its answer are lost from both files.
              line(kNine + 1200, 2, text::kSending.c_str(), "KD room 102"),
              line(kNine + 1201, 2, test::withValue(text::kAnswerOkFormat.c_str(), "1"), "KD room 102")});
    writeTrace(d.folder() + "kc_comm_tcp.trace.20261223",
               {traceLine(kNine, "send", "KRN|WSVorn|KTN|KC1|RN101|DT12:00|"),
                traceLine(kNine + 1, "recv", "KA|RN101|"),
                traceLine(kNine + 605, "send", "KRN|WSVorn|KTN|KC1|RN314|DT12:00|"),
                traceLine(kNine + 606, "recv", "KA|RN314|"),
                traceLine(kNine + 1200, "send", "KD|WSVorn|RN102|KC1|"),
                traceLine(kNine + 1201, "recv", "KA|RN102|")});
    Notes notes;
    DaySummary day = withTracePlaced(d, notes);
    EXPECT_EQ(day.wireSends, 3);
    EXPECT_EQ(day.wireSendsInLog, 2);
    std::vector<std::string> all = notes.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(all[0].find("1 request on the wire"), std::string::npos) << all[0];
    EXPECT_NE(all[0].find("09:10:05 KRN room 314"), std::string::npos) << all[0];
    EXPECT_EQ(all[0].find("room 101"), std::string::npos) << all[0];
    EXPECT_NE(wireTraceText(day).find("3 request sends, 2 of them in the log"), std::string::npos);
}

// Several sends in one second, one of them lost: the one named is the one
// whose line is missing, found by the type and room each line names; a
// host whose descriptions name neither is matched by time alone.
TEST(WireTrace, OfSeveralSendsInOneSecondTheLostOneIsNamed) {
    struct Case {
        const char* name;
        std::vector<const char*> logged;  // descriptions of the send lines, all at 09:00:00
        std::vector<const char*> wire;    // records sent, all at 09:00:00
        const char* named;                // the one request the note names
    } cases[] = {
        {"the middle one lost", {"KRN room 101, 1 key", "KRN room 103, 1 key"},
         {"KRN|WSVorn|KTN|RN101|", "KRN|WSVorn|KTN|RN102|", "KRN|WSVorn|KTN|RN103|"}, "09:00:00 KRN room 102"},
        {"the first one lost", {"KRD room 202, 1 key", "KRN room 203, 1 key"},
         {"KRN|WSVorn|KTN|RN201|", "KRD|WSVorn|KTD|RN202|", "KRN|WSVorn|KTN|RN203|"}, "09:00:00 KRN room 201"},
        // Same room, other type: the type tells them apart.
        {"a KD of the same room lost", {"KRN room 301, 1 key"},
         {"KD|WSVorn|RN301|", "KRN|WSVorn|KTN|RN301|"}, "09:00:00 KD room 301"},
        // Descriptions naming no request: by time, the last send is the one left.
        {"no room in the descriptions", {"Gost Horvat", "Gost Kovac"},
         {"KRN|WSVorn|KTN|RN401|", "KRN|WSVorn|KTN|RN402|", "KRN|WSVorn|KTN|RN403|"}, "09:00:00 KRN room 403"},
        // Rooms written otherwise than in the record: the count by time still
        // holds, never a send taken as lost because its line reads otherwise.
        {"rooms described otherwise", {"KRN room A-501, 1 key", "KRN room A-503, 1 key"},
         {"KRN|WSVorn|KTN|RN501|", "KRN|WSVorn|KTN|RN502|", "KRN|WSVorn|KTN|RN503|"}, "09:00:00 KRN room 503"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DayFiles d("wire_trace");
        std::vector<std::string> lines;
        for (const char* description : c.logged) lines.push_back(line(kNine, 2, text::kSending.c_str(), description));
        d.append(lines);
        std::vector<std::string> trace;
        for (const char* record : c.wire) trace.push_back(traceLine(kNine, "send", record));
        writeTrace(d.folder() + "kc_comm_tcp.trace.20261223", trace);
        Notes notes;
        DaySummary day = withTracePlaced(d, notes);
        EXPECT_EQ(day.wireSends, static_cast<std::int64_t>(c.wire.size()));
        EXPECT_EQ(day.wireSendsInLog, static_cast<std::int64_t>(c.logged.size()));
        std::vector<std::string> all = notes.all();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_NE(all[0].find(std::string("1 request on the wire")), std::string::npos) << all[0];
        const std::string named = all[0].substr(all[0].rfind(": ") + 2);
        EXPECT_EQ(named, c.named) << all[0];
    }
}

TEST(WireTrace, ATraceWhoseSendsAreAllInTheLogSaysNothing) {
    DayFiles d("wire_trace");
    d.append({line(kNine, 2, text::kSending.c_str(), "KRN room 101"),
              line(kNine + 30, 1, text::kResending.c_str(), "KRN room 101")});
    writeTrace(d.folder() + "kc_comm_tcp.trace.20261223",
               {traceLine(kNine + 1, "send", "KRN|WSVorn|KTN|RN101|"),
                traceLine(kNine + 30, "send", "KRN|WSVorn|KTN|RN101|")});
    Notes notes;
    DaySummary day = withTracePlaced(d, notes);
    EXPECT_EQ(day.wireSends, 2);
    EXPECT_EQ(day.wireSendsInLog, 2);
    EXPECT_TRUE(notes.all().empty());
}

TEST(WireTrace, ATraceOfAnotherDayIsSaidAndNotCompared) {
    DayFiles d("wire_trace");
    d.append({line(kNine, 2, text::kSending.c_str(), "KRN room 101")});
    // A log copied under the name of another day: its trace is of that day,
    // its entries of 23.12.
    DaySummary day;
    day.date = "22.12.2026";
    writeTrace(d.folder() + "kc_comm_tcp.trace.20261223", {traceLine(kNine + 600, "send", "KRN|WSVorn|KTN|RN314|")});
    Notes notes;
    placeWireTrace(filesOf(d), day, notes);
    EXPECT_TRUE(day.wireTrace.empty());
    std::vector<std::string> all = notes.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(all[0].find("of another day"), std::string::npos) << all[0];
}

// Two programs logging in one folder share one trace (it names no program):
// the other program's sends are no entries this log lost.
TEST(WireTrace, ATraceSharedWithAnotherProgramsLogIsSaidAndNotCompared) {
    DayFiles d("wire_trace");
    d.append({line(kNine, 2, text::kSending.c_str(), "KRN room 101")});
    writeTrace(d.folder() + "Other.log.20261223", {line(kNine + 600, 2, text::kSending.c_str(), "KRN room 314")});
    writeTrace(d.folder() + "kc_comm_tcp.trace.20261223",
               {traceLine(kNine, "send", "KRN|WSVorn|KTN|RN101|"), traceLine(kNine + 600, "send", "KRN|WSVorn|KTN|RN314|")});
    Notes notes;
    DaySummary day = withTracePlaced(d, notes);
    EXPECT_TRUE(day.wireTrace.empty());
    std::vector<std::string> all = notes.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(all[0].find("Other.log.20261223"), std::string::npos) << all[0];
    EXPECT_EQ(all[0].find("room 314"), std::string::npos) << all[0];
}

// --no-tcp-log reads the protocol's log alone: a trace beside it, even one
// holding a send the log lacks, is not read, and --help says so.
TEST(WireTrace, NoTcpLogLeavesTheTraceOutToo) {
    DayFiles d("wire_trace");
    d.append({line(kNine, 2, text::kSending.c_str(), "KRN room 101")});
    writeTrace(d.folder() + "kc_comm_tcp.trace.20261223",
               {traceLine(kNine, "send", "KRN|WSVorn|KTN|RN101|"), traceLine(kNine + 600, "send", "KRN|WSVorn|KTN|RN314|")});
    for (bool leftOut : {false, true}) {
        SCOPED_TRACE(leftOut ? "--no-tcp-log" : "by default");
        const char* withFlag[] = {"kc_log", "--summary", "--no-tcp-log", d.log().c_str()};
        const char* without[] = {"kc_log", "--summary", d.log().c_str()};
        ParsedOptions parsed = leftOut ? parseOptions(4, withFlag) : parseOptions(3, without);
        ASSERT_EQ(parsed.error, "");
        Notes notes;
        DaySummary day = withTracePlaced(d, notes, parsed.options);
        EXPECT_EQ(day.wireTrace.empty(), leftOut);
        EXPECT_EQ(day.wireSends, leftOut ? 0 : 2);
        EXPECT_EQ(notes.all().size(), leftOut ? 0u : 1u);
    }
    const std::string help = usageText();
    const std::size_t flag = help.find("--no-tcp-log");
    ASSERT_NE(flag, std::string::npos) << help;
    EXPECT_NE(help.find("wire trace", flag), std::string::npos) << help;
}

TEST(WireTrace, NoTraceSaysNothing) {
    DayFiles d("wire_trace");
    d.append({line(kNine, 2, text::kSending.c_str(), "KRN room 101")});
    Notes notes;
    DaySummary day = withTracePlaced(d, notes);
    EXPECT_TRUE(day.wireTrace.empty());
    EXPECT_TRUE(notes.all().empty());
    EXPECT_EQ(wireTraceText(day), "");
}

// The module's own count of entries it could not write makes the day
// incomplete with its window, as a gap in the index does.
TEST(UnwrittenEntries, TheModulesCountIsANoteWithItsWindow) {
    DayFiles d("wire_trace");
    d.append({line(kNine, 2, text::kSending.c_str(), "KRN room 101"),
              line(kNine + 120, 0, test::withValue(text::kEntriesNotWrittenFormat.c_str(), "10"), "09:00:30 - 09:01:55")});
    Notes notes;
    readMerged(filesOf(d), notes, [](Entry&) {});
    std::vector<std::string> all = notes.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(all[0].find("10 entries could not be written to the log in the window 09:00:30 - 09:01:55"), std::string::npos)
        << all[0];
    EXPECT_NE(all[0].find("the day is incomplete"), std::string::npos) << all[0];
}

}  // namespace
}  // namespace kc::kclog
