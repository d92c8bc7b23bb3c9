// A hotel's mixed day, its hours compressed, replayed with the built
// programs: two hosts (copies of kc_harness named HostA and HostB) in one
// folder, each with its own keycard simulator. HostA's day holds requests
// answered OK, an error answer, a give-up, a reset, and a refusal while a
// request waits (KC_MIXED_DAY_OUTAGE_S seconds, 5 unless given; 240 makes
// it the four minutes of the field). Then kc_log is run as a support
// engineer runs it, and its summary, the report's link timeline (read from
// the HTML) and the trouble view must say what the test itself did, to
// the second.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "child_process.h"
#include "mixed_day_fixture.h"
#include "platform/platform.h"
#include "simulator.h"
#include "test_folder.h"
#include "test_paths.h"
#include "wait.h"

namespace kc::test {
namespace {

namespace fs = std::filesystem;

struct Interval {
    int from, to;
};

// Whether the raw log holds the send line of this request (the line's
// detail is the host's description, "KRN room 405, 1 key").
bool logHasSend(const std::string& log, const Received& r) {
    return log.find("\t" + r.type + " room " + r.room + ",") != std::string::npos;
}

// The link-down bars of the report's timeline: red rects with their
// "HH:MM:SS to HH:MM:SS: link down" titles.
std::vector<Interval> downBars(const std::string& html) {
    std::vector<Interval> bars;
    std::regex bar("fill='#c62828'><title>(\\d\\d:\\d\\d:\\d\\d) to (\\d\\d:\\d\\d:\\d\\d): link down</title>");
    for (std::sregex_iterator it(html.begin(), html.end(), bar), end; it != end; ++it) {
        bars.push_back({clockSeconds((*it)[1]), clockSeconds((*it)[2])});
    }
    return bars;
}

TEST_F(MixedDay, KcLogSaysWhatHappenedToTheSecond) {
    if (!fs::exists(libraryPath("kc_comm_tcp"))) GTEST_SKIP() << "kc_comm_tcp not built";
    const char* outageSetting = std::getenv("KC_MIXED_DAY_OUTAGE_S");
    const int outageSeconds = outageSetting != nullptr ? std::atoi(outageSetting) : 5;

    sim::Options a;
    a.quiet = true;
    a.roomAnswers = {{"666", "", sim::RoomAnswer::Kind::Error, true, "Kartica zaglavljena", 0},
                     {"777", "", sim::RoomAnswer::Kind::Silent, false, "", 0},
                     {"104", "", sim::RoomAnswer::Kind::Ok, false, "", 1500}};
    sim::Simulator simulatorA(a);
    ASSERT_TRUE(simulatorA.start());
    sim::Options b;
    b.quiet = true;
    sim::Simulator simulatorB(b);
    ASSERT_TRUE(simulatorB.start());

    BackgroundProcess hostA, hostB;
    ASSERT_TRUE(startHost(hostA, "HostA", simulatorA.port(),
                          "KRN room=101 keys=1\nKRN room=102 keys=1\nKRN room=666 keys=1 expect=failed\n"
                          "KRN room=777 keys=1 expect=failed\nKRN room=103 keys=1\nKRN room=104 keys=1\n"));
    ASSERT_TRUE(startHost(hostB, "HostB", simulatorB.port(), "KRN room=201 keys=1\nKRD room=202 keys=2\n"));

    auto received = [&](const std::string& part) {
        int n = 0;
        for (const std::string& r : simulatorA.receivedRecords()) n += r.find(part) != std::string::npos ? 1 : 0;
        return n;
    };
    // The give-up's second send: from here the next request is reset.
    ASSERT_TRUE(waitUntil([&] { return received("RN777|") >= 2; }, 60000));
    sim::Options resetting = a;
    resetting.resetAfter = 1;
    simulatorA.setOptions(resetting);
    ASSERT_TRUE(waitUntil([&] { return simulatorA.counters().resetBySimulator >= 1; }, 60000));
    const int resetAt = secondsNow();
    simulatorA.setOptions(a);
    // The last request waits for its answer: the keycard system goes away,
    // refuses connections for the outage, and comes back on the same port.
    ASSERT_TRUE(waitUntil([&] { return received("RN104|") >= 1; }, 60000));
    simulatorA.stop();
    const int outageFrom = secondsNow();
    platform::sleepMs(outageSeconds * 1000);
    // The port may not be free again at once: tried again, as a restarting
    // keycard service would, and the outage lasts until it listens. Under
    // Wine the simulator's listen on its old port after a stop has failed
    // for minutes (cause not known yet); there the test is skipped rather
    // than replay a day it cannot.
    if (!waitUntil([&] { return simulatorA.start(); }, 10000)) {
#if defined(_WIN32)
        hostA.stop();
        hostB.stop();
        GTEST_SKIP() << "the simulator cannot listen on its port again here: " << simulatorA.startError();
#else
        FAIL() << simulatorA.startError();
#endif
    }
    const int outageEnd = secondsNow();
    ASSERT_TRUE(waitUntil([&] { return !hostA.running() && !hostB.running(); }, 120000));
    hostA.stop();
    hostB.stop();
    const std::string outA = readWholeFile(path("HostA.out"));
    EXPECT_NE(outA.find("completed"), std::string::npos) << outA;

    const std::string logA = path("HostA.log." + stampToday());
    const std::string logB = path("HostB.log." + stampToday());
    ASSERT_TRUE(fs::exists(logA));
    ASSERT_TRUE(fs::exists(path("HostA.kc_comm_tcp.log." + stampToday())));

    // The summary: every outcome, the two breaks, and the outage as the
    // longest time without a link, from when it began.
    ProcessResult summary = kcLogRun({"--summary", logA}, "summaryA");
    ASSERT_TRUE(summary.finished);
    EXPECT_EQ(summary.exitCode, 0) << summary.errors;
    const std::string s = summary.output;
    EXPECT_EQ(s.find("INCOMPLETE"), std::string::npos) << s;
    EXPECT_EQ(row(s, "requests sent"), 6) << s;
    EXPECT_EQ(row(s, "answered OK"), 4) << s;
    EXPECT_EQ(row(s, "answered with an error"), 1) << s;
    EXPECT_EQ(row(s, "given up"), 1) << s;
    EXPECT_EQ(row(s, "link breaks"), 2) << s;
    // Every "Connection broken" line of the TCP module's log, counted as it is.
    EXPECT_EQ(row(s, "connections broken (TCP log)"),
              count(readWholeFile(path("HostA.kc_comm_tcp.log." + stampToday())), "\tConnection broken: "))
        << s;
    EXPECT_EQ(row(s, "failed starts"), 0) << s;
    std::smatch longest;
    ASSERT_TRUE(std::regex_search(s, longest, std::regex("longest time without a link +(\\d+):(\\d\\d):(\\d\\d) from (\\d\\d:\\d\\d:\\d\\d)")))
        << s;
    const int down = std::stoi(longest[1]) * 3600 + std::stoi(longest[2]) * 60 + std::stoi(longest[3]);
    EXPECT_NEAR(clockSeconds(longest[4]), outageFrom, 1) << s;
    EXPECT_GE(down, outageEnd - outageFrom - 1) << s;
    EXPECT_LE(down, outageEnd - outageFrom + 3) << s;

    // The cards to check: exactly the rooms whose request the keycard system
    // received more than once (the give-up's sends, the request sent again
    // after the reset), each once, and before everything else.
    std::set<std::string> receivedTwice, listed;
    for (const char* room : {"101", "102", "666", "777", "103", "104"}) {
        if (received(std::string("RN") + room + "|") >= 2) receivedTwice.insert(room);
    }
    EXPECT_EQ(receivedTwice.count("777"), 1u);
    std::size_t list = s.find("CARDS TO CHECK");
    ASSERT_NE(list, std::string::npos) << s;
    EXPECT_LT(list, s.find("requests sent")) << s;
    std::regex card("\\n  \\d\\d:\\d\\d:\\d\\d  KRN room (\\d+)");
    for (std::sregex_iterator it(s.begin(), s.end(), card), end; it != end; ++it) {
        EXPECT_TRUE(listed.insert((*it)[1]).second) << "listed twice: " << (*it)[1] << "\n" << s;
    }
    EXPECT_EQ(listed, receivedTwice) << s;
    EXPECT_EQ(row(s, "cards to check (the list above)"), static_cast<long long>(receivedTwice.size())) << s;

    // The report's timeline: red exactly where the link was down.
    const std::string report = path("HostA.html");
    ProcessResult html = kcLogRun({"--report", report, logA}, "reportA");
    ASSERT_TRUE(html.finished);
    EXPECT_EQ(html.exitCode, 0) << html.errors;
    const std::string page = readWholeFile(report);
    std::vector<Interval> bars = downBars(page);
    bool outageShown = false;
    for (const Interval& i : bars) {
        EXPECT_LT(i.from, i.to);
        if (std::abs(i.from - outageFrom) <= 1 && i.to >= outageEnd - 1 && i.to <= outageEnd + 3) outageShown = true;
    }
    EXPECT_TRUE(outageShown) << page;
    // The reset is over within milliseconds (the simulator takes the next
    // connection at once): no bar, but a row among the connection problems.
    std::smatch resetRow;
    ASSERT_TRUE(std::regex_search(page, resetRow, std::regex("<tr><td>(\\d\\d:\\d\\d:\\d\\d)</td><td>kc_comm_tcp HostA pid \\d+ [^<]+</td><td>TCP module</td><td>Connection broken: reset by the peer")))
        << page;
    EXPECT_NEAR(clockSeconds(resetRow[1]), resetAt, 1);

    // The trouble view: each trouble the test made, at its second.
    ProcessResult trouble = kcLogRun({"--trouble", logA}, "troubleA");
    ASSERT_TRUE(trouble.finished);
    EXPECT_EQ(trouble.exitCode, 0) << trouble.errors;
    const std::string t = trouble.output;
    EXPECT_EQ(count(t, "Primljen je KA - ERR"), 1) << t;
    EXPECT_EQ(count(t, "Odgovor na zahtjev nije primljen"), 1) << t;
    EXPECT_EQ(count(t, "Primljen je KA - OK"), 0) << t;
    std::smatch reset, refused;
    ASSERT_TRUE(std::regex_search(t, reset, std::regex("(\\d\\d:\\d\\d:\\d\\d) WARN  kc_comm_tcp HostA pid \\d+ [^ ]+  Connection broken: reset by the peer")))
        << t;
    EXPECT_NEAR(clockSeconds(reset[1]), resetAt, 1);
    ASSERT_TRUE(std::regex_search(t, refused, std::regex("(\\d\\d:\\d\\d:\\d\\d) ERROR kc_comm_tcp HostA pid \\d+ [^ ]+  Connection attempt failed: refused")))
        << t;
    EXPECT_NEAR(clockSeconds(refused[1]), outageFrom, 2);

    // The other host's requests and connections are in its own files only.
    EXPECT_EQ(readWholeFile(logA).find("room 201"), std::string::npos);
    EXPECT_EQ(readWholeFile(path("HostA.kc_comm_tcp.log." + stampToday())).find(std::to_string(simulatorB.port())),
              std::string::npos);
    ProcessResult summaryB = kcLogRun({"--summary", logB}, "summaryB");
    EXPECT_EQ(row(summaryB.output, "requests sent"), 2) << summaryB.output;
    EXPECT_EQ(row(summaryB.output, "link breaks"), 0) << summaryB.output;
}

// A keycard system slower than TIMEOUT KR: every request it is slow for is
// sent again before its answer comes, and may have made two cards. kc_log's
// cards to check name exactly the rooms the keycard system received more
// than once, and its answer times set the slow answers beside the wait.
TEST_F(MixedDay, ASlowKeycardSystemsSecondCardsAreNamed) {
    if (!fs::exists(libraryPath("kc_comm_tcp"))) GTEST_SKIP() << "kc_comm_tcp not built";
    sim::Options a;
    a.quiet = true;
    a.roomAnswers = {{"301", "", sim::RoomAnswer::Kind::Ok, false, "", 1800},
                     {"302", "", sim::RoomAnswer::Kind::Ok, false, "", 1800}};
    sim::Simulator simulator(a);
    ASSERT_TRUE(simulator.start());
    BackgroundProcess host;
    ASSERT_TRUE(startHost(host, "HostA", simulator.port(),
                          "KRN room=300 keys=1\nKRN room=301 keys=1\nKRD room=302 keys=1\nKRN room=303 keys=1\n",
                          "3", "1"));
    ASSERT_TRUE(waitUntil([&] { return !host.running(); }, 120000));
    host.stop();
    std::map<std::string, int> received;
    for (const std::string& r : simulator.receivedRecords()) {
        std::smatch room;
        if (std::regex_search(r, room, std::regex("^.?KR[NDO]\\|.*\\|RN(\\d+)\\|"))) ++received[room[1]];
    }
    std::set<std::string> receivedTwice, listed;
    for (const auto& [room, n] : received) {
        if (n >= 2) receivedTwice.insert(room);
    }
    EXPECT_EQ(receivedTwice.count("301"), 1u);
    EXPECT_EQ(receivedTwice.count("302"), 1u);

    ProcessResult summary = kcLogRun({"--summary", path("HostA.log." + stampToday())}, "summary");
    ASSERT_TRUE(summary.finished);
    const std::string s = summary.output;
    std::regex card("\\n  \\d\\d:\\d\\d:\\d\\d  KR[NDO] room (\\d+)");
    for (std::sregex_iterator it(s.begin(), s.end(), card), end; it != end; ++it) {
        EXPECT_TRUE(listed.insert((*it)[1]).second) << "listed twice: " << (*it)[1] << "\n" << s;
    }
    EXPECT_EQ(listed, receivedTwice) << s;
    // The answer times: the slow ones came after the 1 s the module waits.
    std::smatch late;
    ASSERT_TRUE(std::regex_search(s, late, std::regex("KRN +\\d+ +\\d+ s +\\d+ s +(\\d+)  TIMEOUT KR 1 s"))) << s;
    EXPECT_GE(std::stoi(late[1]), 1) << s;
    EXPECT_NE(s.find("set TIMEOUT KR in kc_service.ini above the slowest answer"), std::string::npos) << s;
}

// The day's log held by another program for longer than the module's
// writer waits for it (as a backup or a virus scanner can hold it): every
// entry of those seconds is lost from both the log and its index, and the
// module says how many once it can write again. With the TCP module's wire
// trace on, kc_log names by time, type and room exactly the requests the
// keycard system received whose send line the log lacks.
TEST_F(MixedDay, EntriesLostFromLogAndIndexAreNamedFromTheWireTrace) {
    if (!fs::exists(libraryPath("kc_comm_tcp"))) GTEST_SKIP() << "kc_comm_tcp not built";
    std::ofstream(path("kc_service.ini"), std::ios::binary) << "[KC_COMM_TCP]\r\nWIRE TRACE=1\r\n";
    RecordedDay day;
    ASSERT_NO_FATAL_FAILURE(startRecordedDay(day));

    // From the third request on, another opener holds the log for three
    // seconds: three times what the writer waits before it gives an entry up.
    const std::string log = path("HostA.log." + stampToday());
    ASSERT_TRUE(waitUntil([&] { return day.received.has("403"); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return logHasSend(readWholeFile(log), {0, "KRD", "403"}); }, 10000));
    const platform::FileOps ops = platform::fileOps();
    int held = -1;
    ASSERT_TRUE(waitUntil([&] { return (held = ops.openExclusive(log.c_str(), false)) >= 0; }, 10000));
    const int heldFrom = secondsNow();
    platform::sleepMs(3000);
    const int heldTo = secondsNow();
    ops.close(held);
    ASSERT_TRUE(waitUntil([&] { return !day.host.running(); }, 120000));
    day.host.stop();
    ASSERT_TRUE(fs::exists(path("kc_comm_tcp.trace." + stampToday())));

    // What the keycard system received that the log has no send line for.
    const std::string logText = readWholeFile(log);
    std::set<std::tuple<std::string, std::string>> lacking;
    for (const Received& r : day.received.all()) {
        if (!logHasSend(logText, r)) {
            lacking.insert({r.type, r.room});
            EXPECT_GE(r.at, heldFrom - 1);
            EXPECT_LE(r.at, heldTo + 1);
        }
    }
    ASSERT_FALSE(lacking.empty()) << logText;
    ASSERT_LT(lacking.size(), day.received.all().size()) << logText;

    ProcessResult summary = kcLogRun({"--summary", log}, "summary");
    ASSERT_TRUE(summary.finished);
    EXPECT_EQ(summary.exitCode, 0) << summary.errors;
    const std::string s = summary.output;
    EXPECT_NE(s.find("THE DAY IS INCOMPLETE"), std::string::npos) << s;
    std::size_t note = s.find("with no line in the log: entries lost from both the log and its index: ");
    ASSERT_NE(note, std::string::npos) << s;
    const std::string named = s.substr(note, s.find('\n', note) - note);
    std::set<std::tuple<std::string, std::string>> listed;
    std::regex request("(\\d\\d:\\d\\d:\\d\\d) (KR[NDO]|KD) room (\\d+)");
    for (std::sregex_iterator it(named.begin(), named.end(), request), end; it != end; ++it) {
        EXPECT_TRUE(listed.insert({(*it)[2], (*it)[3]}).second) << "named twice: " << (*it)[0] << "\n" << s;
        EXPECT_GE(clockSeconds((*it)[1]), heldFrom - 1) << s;
        EXPECT_LE(clockSeconds((*it)[1]), heldTo + 1) << s;
    }
    EXPECT_EQ(listed, lacking) << s;
    EXPECT_EQ(row(s, "requests sent"), static_cast<long long>(day.received.all().size() - lacking.size())) << s;
    // The protocol's log alone: the trace is left out with the TCP log.
    ProcessResult alone = kcLogRun({"--summary", "--no-tcp-log", log}, "alone");
    ASSERT_TRUE(alone.finished);
    EXPECT_EQ(alone.output.find("wire trace"), std::string::npos) << alone.output;
    EXPECT_EQ(alone.output.find("on the wire"), std::string::npos) << alone.output;

    // The module's own count of what it could not write, in the trouble
    // view, within the seconds the files were held.
    ProcessResult trouble = kcLogRun({"--trouble", log}, "trouble");
    ASSERT_TRUE(trouble.finished);
    const std::string t = trouble.output;
    std::smatch notWritten;
    ASSERT_TRUE(std::regex_search(t, notWritten, std::regex("Zapisi koji nisu upisani u dnevnik: (\\d+) \\| (\\d\\d:\\d\\d:\\d\\d) - (\\d\\d:\\d\\d:\\d\\d)")))
        << t;
    EXPECT_GE(std::stoi(notWritten[1]), static_cast<int>(lacking.size())) << t;
    EXPECT_GE(clockSeconds(notWritten[2]), heldFrom - 1) << t;
    EXPECT_LE(clockSeconds(notWritten[3]), heldTo + 1) << t;
}

#if defined(__linux__)
// The log's writes failing for a few seconds while the index's go on (the
// file grown to what the system lets the process write, as a full disk
// does for the larger file first): the index keeps records for entries the
// log has no bytes for. kc_log shows them as lost, in the seconds they
// were lost, in the summary and the trouble view, and counts exactly the
// records the log has no line for.
TEST_F(MixedDay, EntriesLostFromTheLogOnlyArePlacedByTheIndex) {
    if (!fs::exists(libraryPath("kc_comm_tcp"))) GTEST_SKIP() << "kc_comm_tcp not built";
    // A write past the limit then fails (EFBIG) rather than ending the
    // host; the ignored signal passes to the host program as it starts.
    struct IgnoredFileSizeSignal {
        IgnoredFileSizeSignal() { previous = std::signal(SIGXFSZ, SIG_IGN); }
        ~IgnoredFileSizeSignal() { std::signal(SIGXFSZ, previous); }
        void (*previous)(int);
    } ignored;
    RecordedDay day;
    ASSERT_NO_FATAL_FAILURE(startRecordedDay(day));

    const std::string log = path("HostA.log." + stampToday());
    const std::string index = path("HostA.ndx." + stampToday());
    ASSERT_TRUE(waitUntil([&] { return day.received.has("403"); }, 60000));
    auto limitFileSize = [&](rlim_t bytes) {
        rlimit limit{};
        if (prlimit(day.host.processId(), RLIMIT_FSIZE, nullptr, &limit) != 0) return false;
        limit.rlim_cur = bytes;
        return prlimit(day.host.processId(), RLIMIT_FSIZE, &limit, nullptr) == 0;
    };
    // The log as it is now is all the host may write to it; the index,
    // far smaller, stays below that.
    ASSERT_TRUE(waitUntil([&] { return logHasSend(readWholeFile(log), {0, "KRD", "403"}); }, 10000));
    ASSERT_TRUE(limitFileSize(static_cast<rlim_t>(fs::file_size(log))));
    const int failingFrom = secondsNow();
    platform::sleepMs(700);
    // Meanwhile the log is held for a moment, less than the writer waits for
    // it: the entries of that moment go in one write, which fails as well.
    const platform::FileOps ops = platform::fileOps();
    int held = -1;
    ASSERT_TRUE(waitUntil([&] { return (held = ops.openExclusive(log.c_str(), false)) >= 0; }, 10000));
    platform::sleepMs(600);
    ops.close(held);
    platform::sleepMs(1200);
    const int failingTo = secondsNow();
    ASSERT_TRUE(limitFileSize(RLIM_INFINITY));
    ASSERT_TRUE(waitUntil([&] { return !day.host.running(); }, 120000));
    day.host.stop();

    const std::string logText = readWholeFile(log);
    int lacking = 0;
    for (const Received& r : day.received.all()) lacking += logHasSend(logText, r) ? 0 : 1;
    ASSERT_GE(lacking, 1) << logText;
    // The records the logs have no line for (the TCP module's log, in the
    // same process, meets the same limit when it writes then).
    auto linesLacking = [&](const std::string& logFile, const std::string& indexFile) {
        return static_cast<long long>(fs::file_size(indexFile) / 12) - count(readWholeFile(logFile), "\n");
    };
    const long long lostFromProtocolLog = linesLacking(log, index);
    ASSERT_GE(lostFromProtocolLog, lacking) << logText;
    const long long lost = lostFromProtocolLog + linesLacking(path("HostA.kc_comm_tcp.log." + stampToday()),
                                                              path("HostA.kc_comm_tcp.ndx." + stampToday()));
    // The write of several entries that failed: its records rise, and the
    // next write's come back down to where it began.
    const std::string indexBytes = readWholeFile(index);
    bool severalInOneWrite = false;
    for (std::size_t at = 12; at + 12 <= indexBytes.size(); at += 12) {
        const long long previous = std::atoll(indexBytes.substr(at - 12, 10).c_str());
        severalInOneWrite = severalInOneWrite || std::atoll(indexBytes.substr(at, 10).c_str()) < previous;
    }
    EXPECT_TRUE(severalInOneWrite) << indexBytes;

    ProcessResult summary = kcLogRun({"--summary", log}, "summary");
    ASSERT_TRUE(summary.finished);
    EXPECT_EQ(summary.exitCode, 0) << summary.errors;
    const std::string s = summary.output;
    EXPECT_NE(s.find("THE DAY IS INCOMPLETE"), std::string::npos) << s;
    std::regex gap("HostA\\.log\\.\\d{8}: entr(?:y|ies) [^(]*\\(this file's own numbering\\) ha(?:s|ve) no bytes in the log: lost between (\\d\\d:\\d\\d:\\d\\d) and (\\d\\d:\\d\\d:\\d\\d)");
    std::smatch window;
    ASSERT_TRUE(std::regex_search(s, window, gap)) << s;
    EXPECT_LE(clockSeconds(window[1]), failingFrom + 1) << s;
    EXPECT_GE(clockSeconds(window[2]), failingTo - 1) << s;
    EXPECT_EQ(row(s, "requests sent"), static_cast<long long>(day.received.all().size()) - lacking) << s;

    // The trouble view shows each run of lost entries with its count; the
    // counts add up to the records without a line.
    ProcessResult trouble = kcLogRun({"--trouble", log}, "trouble");
    ASSERT_TRUE(trouble.finished);
    const std::string t = trouble.output;
    long long shown = 0;
    std::regex lostLine(" LOST +\\((\\d+) entr(?:y|ies) lost between (\\d\\d:\\d\\d:\\d\\d) and (\\d\\d:\\d\\d:\\d\\d)");
    for (std::sregex_iterator it(t.begin(), t.end(), lostLine), end; it != end; ++it) {
        shown += std::stoll((*it)[1]);
        EXPECT_LE(clockSeconds((*it)[2]), failingTo + 1) << t;
        EXPECT_GE(clockSeconds((*it)[3]), failingFrom - 1) << t;
    }
    EXPECT_EQ(shown, lost) << t;
}
#endif

}  // namespace
}  // namespace kc::test
