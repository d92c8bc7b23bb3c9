// Hotel days made by real runs (kc_harness against the keycard simulator,
// both as the field has them) for the troubles a front desk meets: noisy
// answers, a stop with a card out, a link that never comes up, and a TCP
// log of another day. For each, kc_log's cards to check must name exactly
// the requests the simulator's own record shows may have made two cards or
// none, its answer times must stand beside the waits in force, its counts
// must agree with the lines they count, and the report, opened in a real
// browser (native builds), must show the list first. Each report's
// screenshot is kept in real_days_browser/ beside the test binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "log/messages.h"
#include "mixed_day_fixture.h"
#include "platform/platform.h"
#include "report_browser.h"
#include "simulator.h"
#include "test_paths.h"
#include "wait.h"

namespace kc::test {
namespace {

// The simulator's record of every request record it received: per room,
// each send and what the simulator did with it.
class SimulatorRecord {
public:
    void attach(sim::Options& options) {
        options.requestSink = [this](const sim::RequestSeen& seen) {
            std::smatch m;
            if (!std::regex_search(seen.body, m, std::regex("^(?:KR[NDO]|KD)\\|.*\\|RN(\\d+)\\|"))) return;
            std::lock_guard<std::mutex> guard(mutex_);
            actions_[m[1]].push_back(seen.action);
        };
    }
    // The rooms whose card may have been made twice (received more than
    // once) or not at all (no send of it answered).
    std::set<std::string> twoCardsOrNone() const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::set<std::string> rooms;
        for (const auto& [room, actions] : actions_) {
            bool answered = false;
            for (sim::RequestAction a : actions) {
                answered = answered || a == sim::RequestAction::AnsweredOk || a == sim::RequestAction::AnsweredError;
            }
            if (actions.size() >= 2 || !answered) rooms.insert(room);
        }
        return rooms;
    }
    std::size_t rooms() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return actions_.size();
    }
    bool has(const std::string& room) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return actions_.count(room) != 0;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<sim::RequestAction>> actions_;
};

// The lines of a raw log (code page 1250) that carry this text as their
// message: "\t<text>" followed by its detail or the line's end.
int linesOf(const std::string& log, const std::string& text) {
    int n = 0;
    const std::string part = "\t" + text;
    for (std::size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) {
        const std::size_t after = at + part.size();
        if (after == log.size() || log[after] == '\t' || log[after] == '\r' || log[after] == '\n') ++n;
    }
    return n;
}

// The rooms of the summary's cards to check, each listed once.
std::set<std::string> listedRooms(const std::string& summary) {
    std::set<std::string> listed;
    std::regex card("\\n  \\d\\d:\\d\\d:\\d\\d  (?:KR[NDO]|KD) room (\\d+)");
    const std::string list = summary.substr(0, summary.find("\nday "));
    for (std::sregex_iterator it(list.begin(), list.end(), card), end; it != end; ++it) {
        EXPECT_TRUE(listed.insert((*it)[1]).second) << "listed twice: " << (*it)[1] << "\n" << summary;
    }
    return listed;
}

// The day before today, as a log file's name and its lines write it.
struct Day {
    std::string stamp;  // 20270101
    std::string date;   // 01.01.2027
};
Day dayBefore() {
    platform::LocalTime now = platform::localTime();
    std::tm t{};
    t.tm_year = now.year - 1900;
    t.tm_mon = now.month - 1;
    t.tm_mday = now.day - 1;
    t.tm_hour = 12;
    std::mktime(&t);
    char stamp[40], date[40];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::snprintf(date, sizeof date, "%02d.%02d.%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    return {stamp, date};
}
std::string dateToday() {
    platform::LocalTime t = platform::localTime();
    char date[40];
    std::snprintf(date, sizeof date, "%02d.%02d.%04d", t.day, t.month, t.year);
    return date;
}

class RealDay : public MixedDay {
protected:
    std::string log() const { return path("HostA.log." + stampToday()); }
    std::string tcpLog() const { return path("HostA.kc_comm_tcp.log." + stampToday()); }

    bool startHostA(BackgroundProcess& host, int port, const std::string& requests,
                    const std::vector<std::string>& settings) {
        std::ofstream(path("HostA.requests"), std::ios::binary) << requests;
        std::vector<std::string> args = {"--port", std::to_string(port)};
        args.insert(args.end(), settings.begin(), settings.end());
        args.push_back(path("HostA.requests"));
        return host.start(path(std::string("HostA") + kProgramSuffix), args, path("HostA.out"));
    }

    std::string summaryOf(const std::vector<std::string>& args) {
        ProcessResult summary = kcLogRun(args, "summary");
        EXPECT_TRUE(summary.finished);
        EXPECT_EQ(summary.exitCode, 0) << summary.errors;
        return summary.output;
    }

    // Every count of the summary that counts lines of one kind agrees with
    // the lines the logs hold.
    void expectCountsMatchTheLines(const std::string& s, const std::string& logText, const std::string& tcpText) {
        EXPECT_EQ(row(s, "requests sent"), linesOf(logText, text::kSending.c_str())) << s;
        EXPECT_EQ(row(s, "resent"), linesOf(logText, text::kResending.c_str())) << s;
        EXPECT_EQ(row(s, "answered OK"), count(logText, "\tPrimljen je KA - OK (")) << s;
        EXPECT_EQ(row(s, "broken records received"), linesOf(logText, text::kBrokenRecord.c_str())) << s;
        EXPECT_EQ(row(s, "link starts"), linesOf(logText, text::kLinkInitDone.c_str())) << s;
        EXPECT_EQ(row(s, "connections broken (TCP log)"), count(tcpText, "\tConnection broken: ")) << s;
        EXPECT_EQ(row(s, "cards to check (the list above)"), static_cast<long long>(listedRooms(s).size())) << s;
    }

    // The cards to check come first and name exactly the record's rooms.
    void expectTheListNames(const std::string& s, const std::set<std::string>& rooms) {
        const std::size_t list = s.find("CARDS TO CHECK");
        ASSERT_NE(list, std::string::npos) << s;
        EXPECT_LT(list, s.find("\nday ")) << s;
        EXPECT_EQ(listedRooms(s), rooms) << s;
    }

    // The report made and opened in a real browser: the list is its first
    // section, in the first screen, with one row a card. The screenshot
    // stays in real_days_browser/<test><case>/report.png.
    void expectTheReportShowsTheListFirst(const std::vector<std::string>& kcLogArgs, std::size_t cards,
                                          const std::string& caseName = "") {
        const std::string dir = binaryDirectory() + "real_days_browser/" + runningTestName() + caseName;
        std::filesystem::remove_all(dir);
        ReportBrowser browser(dir, 900);
        std::vector<std::string> args = {"--report", dir + "/report.html"};
        args.insert(args.end(), kcLogArgs.begin(), kcLogArgs.end());
        ProcessResult html = kcLogRun(args, "report");
        ASSERT_TRUE(html.finished);
        ASSERT_EQ(html.exitCode, 0) << html.errors;
        if (!ReportBrowser::available()) {
            std::printf("no browser here: the report is not opened\n");
            return;
        }
        const std::vector<ReportLayout> laidOut = browser.layOut({"report.html"});
        ASSERT_EQ(laidOut.size(), 1u) << "chromium did not lay the report out";
        EXPECT_GE(laidOut[0].listTop, 0);
        EXPECT_LT(laidOut[0].listTop, browser.frameHeight() / 2) << "the list is not at the top";
        EXPECT_EQ(laidOut[0].firstHeading, "Cards to check") << "another section comes first";
        EXPECT_EQ(laidOut[0].listRows, cards == 0 ? 0 : cards + 1);
        const std::string shot = browser.screenshot("report.png");
        ASSERT_FALSE(shot.empty());
        std::printf("screenshot of the day's report: %s\n", shot.c_str());
    }
};

// A noisy line tears every second answer (its first half arrives, never its
// end): the module waits out TIMEOUT KR, sends the request again and is
// answered, and the keycard system has made a card for each send.
TEST_F(RealDay, TornAnswersAreSentAgainAndTheirSecondCardsNamed) {
    if (!fs::exists(libraryPath("kc_comm_tcp"))) GTEST_SKIP() << "kc_comm_tcp not built";
    sim::Options options;
    options.quiet = true;
    options.tornAnswerEvery = 2;
    SimulatorRecord record;
    record.attach(options);
    sim::Simulator simulator(options);
    ASSERT_TRUE(simulator.start());
    BackgroundProcess host;
    ASSERT_TRUE(startHostA(host, simulator.port(),
                           "KRN room=301 keys=1\nKRN room=302 keys=1\nKRD room=303 keys=2\nKRO room=304 keys=1\n"
                           "KRN room=305 keys=1\n",
                           {"--retry", "3", "--timeout-kr", "2", "--timeout-s", "600"}));
    ASSERT_TRUE(waitUntil([&] { return !host.running(); }, 180000));
    host.stop();
    const std::set<std::string> rooms = record.twoCardsOrNone();
    EXPECT_GE(simulator.counters().tornAnswersSent, 1);
    EXPECT_FALSE(rooms.empty());
    EXPECT_EQ(record.rooms(), 5u);

    const std::string s = summaryOf({"--summary", log()});
    expectTheListNames(s, rooms);
    const std::string logText = readWholeFile(log());
    expectCountsMatchTheLines(s, logText, readWholeFile(tcpLog()));
    EXPECT_GE(row(s, "broken records received"), 1) << s;
    EXPECT_EQ(row(s, "resent"), static_cast<long long>(rooms.size())) << s;
    // The answer times of each type, beside the wait in force.
    EXPECT_TRUE(std::regex_search(s, std::regex("\\n  KRN +\\d+ +\\d+ s +\\d+ s +\\d+  TIMEOUT KR 2 s\\n"))) << s;
    EXPECT_TRUE(std::regex_search(s, std::regex("\\n  KRD +\\d+ +\\d+ s +\\d+ s +\\d+  TIMEOUT KR 2 s\\n"))) << s;

    // Every torn record and every resend in the trouble view.
    ProcessResult trouble = kcLogRun({"--trouble", log()}, "trouble");
    ASSERT_TRUE(trouble.finished);
    EXPECT_EQ(count(trouble.output, "Primljen je prekinuti zapis"), linesOf(logText, text::kBrokenRecord.c_str()))
        << trouble.output;
    EXPECT_EQ(count(trouble.output, "Ponovno slanje zahtjeva"), linesOf(logText, text::kResending.c_str()))
        << trouble.output;
    expectTheReportShowsTheListFirst({log()}, rooms.size());
}

// The host stops while a request is sent and not answered (the keycard
// system is making the card, or has lost the request): the module waits
// TIMEOUT STOP for the answer, then says the card may have been made.
TEST_F(RealDay, AStopWithACardOutNamesTheRequest) {
    if (!fs::exists(libraryPath("kc_comm_tcp"))) GTEST_SKIP() << "kc_comm_tcp not built";
    sim::Options options;
    options.quiet = true;
    options.roomAnswers = {{"502", "", sim::RoomAnswer::Kind::Silent, false, "", 0}};
    SimulatorRecord record;
    record.attach(options);
    sim::Simulator simulator(options);
    ASSERT_TRUE(simulator.start());
    BackgroundProcess host;
    // The harness stops the protocol at its time limit, long after 502 is
    // sent and long before TIMEOUT KR runs out.
    ASSERT_TRUE(startHostA(host, simulator.port(), "KRN room=501 keys=1\nKRN room=502 keys=1\nKRD room=503 keys=1\n",
                           {"--retry", "1", "--timeout-kr", "300", "--param", "TIMEOUT STOP=1", "--timeout-s", "8"}));
    ASSERT_TRUE(waitUntil([&] { return record.has("502"); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return !host.running(); }, 120000));
    host.stop();
    const std::string out = readWholeFile(path("HostA.out"));
    ASSERT_NE(out.find("time limit"), std::string::npos) << out;
    const std::set<std::string> rooms = record.twoCardsOrNone();
    EXPECT_EQ(rooms, std::set<std::string>{"502"});
    EXPECT_FALSE(record.has("503"));

    const std::string logText = readWholeFile(log());
    EXPECT_EQ(linesOf(logText, text::kSentNoAnswerBeforeStop.c_str()), 1) << logText;
    const std::string s = summaryOf({"--summary", log()});
    expectTheListNames(s, rooms);
    expectCountsMatchTheLines(s, logText, readWholeFile(tcpLog()));
    EXPECT_EQ(row(s, "card may have been made (check it)"), linesOf(logText, text::kCardMayBeMade.c_str())) << s;
    EXPECT_EQ(row(s, "out at a stop (offered again)"), linesOf(logText, text::kSentNoAnswerBeforeStop.c_str())) << s;
    EXPECT_TRUE(std::regex_search(s, std::regex("\\n  KRN +1 +\\d+ s +\\d+ s +0  TIMEOUT KR 300 s\\n"))) << s;

    // The stop with its card out, in the trouble view.
    ProcessResult trouble = kcLogRun({"--trouble", log()}, "trouble");
    ASSERT_TRUE(trouble.finished);
    EXPECT_EQ(count(trouble.output, "Zahtjev je poslan, odgovor nije primljen prije zaustavljanja | KRN room 502"), 1)
        << trouble.output;
    expectTheReportShowsTheListFirst({log()}, rooms.size());
}

// A link that never comes up: nothing listens at the keycard system's port,
// or a peer answers every link start with a torn LA. No request is sent, so
// no card can have been made: the list is empty, no link start is counted,
// and the summary says the link never came up.
TEST_F(RealDay, ALinkThatNeverComesUpHasNoCardsToCheckAndSaysSo) {
    if (!fs::exists(libraryPath("kc_comm_tcp"))) GTEST_SKIP() << "kc_comm_tcp not built";
    struct Case {
        const char* name;
        bool listening;
    };
    for (const Case& c : {Case{"nothing listening", false}, Case{"every LA torn", true}}) {
        SCOPED_TRACE(c.name);
        sim::Options options;
        options.quiet = true;
        options.tornLaConnections = 1000000;
        SimulatorRecord record;
        record.attach(options);
        sim::Simulator simulator(options);
        ASSERT_TRUE(simulator.start());
        const int port = simulator.port();
        if (!c.listening) simulator.stop();
        for (const char* file : {"HostA.log.", "HostA.ndx.", "HostA.kc_comm_tcp.log.", "HostA.kc_comm_tcp.ndx."}) {
            fs::remove(path(file + stampToday()));
        }
        BackgroundProcess host;
        ASSERT_TRUE(startHostA(host, port, "KRN room=701 keys=1\n",
                               {"--timeout-init", "1", "--timeout-kr", "2", "--timeout-s", "6"}));
        ASSERT_TRUE(waitUntil([&] { return !host.running(); }, 120000));
        host.stop();
        simulator.stop();
        EXPECT_EQ(record.rooms(), 0u);
        if (c.listening) {
            EXPECT_GE(simulator.counters().tornLaSent, 1);
        }

        const std::string logText = readWholeFile(log());
        const std::string tcpText = readWholeFile(tcpLog());
        const std::string s = summaryOf({"--summary", log()});
        EXPECT_NE(s.find("CARDS TO CHECK: none"), std::string::npos) << s;
        expectTheListNames(s, {});
        expectCountsMatchTheLines(s, logText, tcpText);
        EXPECT_EQ(row(s, "requests sent"), 0) << s;
        EXPECT_EQ(row(s, "link starts"), 0) << s;
        EXPECT_NE(s.find("the link never came up"), std::string::npos) << s;
        // No answer came, so there are no answer times to show.
        EXPECT_EQ(s.find("answer times"), std::string::npos) << s;
        if (c.listening) {
            EXPECT_GE(row(s, "failed link initialisations"), 1) << s;
        } else {
            EXPECT_GE(count(tcpText, "\tConnection attempt failed"), 1) << tcpText;
        }
        // Every failed attempt in the trouble view.
        ProcessResult trouble = kcLogRun({"--trouble", log()}, "trouble");
        ASSERT_TRUE(trouble.finished);
        EXPECT_EQ(count(trouble.output, "Connection attempt failed"), count(tcpText, "\tConnection attempt failed"))
            << trouble.output;
        expectTheReportShowsTheListFirst({log()}, 0, c.listening ? ".every_la_torn" : ".nothing_listening");
    }
}

// The TCP module's log of the day before, beside today's protocol log, as a
// run across midnight leaves them: a real run's TCP log and index, moved to
// the previous day's name with each line's date set to that day (the bytes
// keep their length, so the index stays true). kc_log, given that file,
// says its entries are of another day, in the summary and the report; the
// cards to check still name exactly the requests of the simulator's record.
TEST_F(RealDay, ATcpLogOfTheDayBeforeIsSaidToBeOfAnotherDay) {
    if (!fs::exists(libraryPath("kc_comm_tcp"))) GTEST_SKIP() << "kc_comm_tcp not built";
    sim::Options options;
    options.quiet = true;
    options.resetAfter = 2;
    SimulatorRecord record;
    record.attach(options);
    sim::Simulator simulator(options);
    ASSERT_TRUE(simulator.start());
    BackgroundProcess host;
    ASSERT_TRUE(startHostA(host, simulator.port(), "KRN room=801 keys=1\nKRN room=802 keys=1\nKRD room=803 keys=1\n",
                           {"--retry", "3", "--timeout-kr", "3", "--timeout-s", "600"}));
    ASSERT_TRUE(waitUntil([&] { return !host.running(); }, 120000));
    host.stop();
    const std::set<std::string> rooms = record.twoCardsOrNone();
    EXPECT_FALSE(rooms.empty());

    const Day before = dayBefore();
    const std::string today = dateToday();
    std::string tcpText = readWholeFile(tcpLog());
    ASSERT_GE(count(tcpText, "\t" + today + "\t"), 1) << tcpText;
    for (std::size_t at = tcpText.find("\t" + today + "\t"); at != std::string::npos;
         at = tcpText.find("\t" + today + "\t", at + 1)) {
        tcpText.replace(at + 1, today.size(), before.date);
    }
    const std::string oldLog = path("HostA.kc_comm_tcp.log." + before.stamp);
    std::ofstream(oldLog, std::ios::binary) << tcpText;
    fs::rename(path("HostA.kc_comm_tcp.ndx." + stampToday()), path("HostA.kc_comm_tcp.ndx." + before.stamp));
    fs::remove(tcpLog());

    const std::vector<std::string> files = {"--tcp-log", oldLog, log()};
    std::vector<std::string> args = {"--summary"};
    args.insert(args.end(), files.begin(), files.end());
    const std::string s = summaryOf(args);
    EXPECT_NE(s.find(oldLog + " holds entries of " + before.date + ", a day the protocol's log does not cover"),
              std::string::npos)
        << s;
    expectTheListNames(s, rooms);
    expectCountsMatchTheLines(s, readWholeFile(log()), tcpText);
    EXPECT_TRUE(std::regex_search(s, std::regex("\\n  KRN +\\d+ +\\d+ s +\\d+ s +\\d+  TIMEOUT KR 3 s\\n"))) << s;

    // The report says it too.
    const std::string report = path("HostA.html");
    ProcessResult html = kcLogRun({"--report", report, "--tcp-log", oldLog, log()}, "reportA");
    ASSERT_TRUE(html.finished);
    EXPECT_NE(readWholeFile(report).find("s log does not cover"), std::string::npos)
        << readWholeFile(report);
    expectTheReportShowsTheListFirst(files, rooms.size());
}

}  // namespace
}  // namespace kc::test
