// protoStart, protoStop and protoIsConnected as a host calls them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kc_version.h"
#include "log/messages.h"
#include "platform/platform.h"
#include "protocol/protocol_instance.h"
#include "protocol_fixture.h"
#include "simulated_time.h"

namespace {

using kc::test::ProtocolFixture;
namespace text = kc::text;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs connectionParameters(const kc::test::ScriptCommClient& comm) {
    Pairs out;
    for (const auto& p : comm.parameters()) {
        if (p.first != "TIMEOUT") out.push_back(p);
    }
    return out;
}

TEST(StartStop, ParametersInTheHostsLetterCaseThenTheDefaultAbortiveClose) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    f.parameter("tcp/ip server", "10.1.2.3");
    f.parameter("tcp/ip port", "4001");
    f.parameter("timeout kr", "7");
    ASSERT_EQ(f.start(), 0);
    EXPECT_EQ(connectionParameters(f.comm()),
              (Pairs{{"tcp/ip server", "10.1.2.3"}, {"tcp/ip port", "4001"}, {"ABORTIVE CLOSE", "0"}}));
    EXPECT_EQ(f.instance()->parameters.timeoutKr, 7);
    EXPECT_STREQ(f.instance()->eventLog.address(), "10.1.2.3:4001");
    f.stop();
}

TEST(StartStop, AbortiveCloseGivenTakesItsPlaceAndNoDefaultFollows) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    f.parameter("TCP/IP SERVER", "h");
    f.parameter("ABORTIVE CLOSE", "1");
    f.parameter("TCP/IP PORT", "9");
    ASSERT_EQ(f.start(), 0);
    EXPECT_EQ(connectionParameters(f.comm()),
              (Pairs{{"TCP/IP SERVER", "h"}, {"ABORTIVE CLOSE", "1"}, {"TCP/IP PORT", "9"}}));
    f.stop();
}

TEST(StartStop, TheThreadSetsTheReceiveTimeoutsAroundTheOpen) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    ASSERT_EQ(f.start(), 0);
    ASSERT_TRUE(f.comm().waitForCalls("commOpen", 1));
    f.stop();
    Pairs timeouts;
    for (const auto& p : f.comm().parameters()) {
        if (p.first == "TIMEOUT") timeouts.push_back(p);
    }
    // Every open (a link start that finds no LS opens a new connection)
    // is bracketed the same way.
    ASSERT_GE(timeouts.size(), 2u);
    ASSERT_EQ(timeouts.size() % 2, 0u);
    for (std::size_t i = 0; i < timeouts.size(); i += 2) {
        EXPECT_EQ(timeouts[i], (Pairs::value_type{"TIMEOUT", "10"}));
        EXPECT_EQ(timeouts[i + 1], (Pairs::value_type{"TIMEOUT", "-100"}));
    }
}

TEST(StartStop, FreqIsKeptAcrossStartsAndTheOthersGoBackToTheirDefaults) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    f.parameter("FREQ", "250");
    f.parameter("TIMEOUT", "12abc");
    f.parameter("TIMEOUT KR", "abc");
    f.parameter("TIMEOUT INIT", "  -3");
    f.parameter("RETRY", "99999999999");
    f.parameter("TIMEOUT STOP", "9");
    ASSERT_EQ(f.start(), 0);
    const auto& p = f.instance()->parameters;
    EXPECT_EQ(p.freq, 250);
    EXPECT_EQ(p.timeout, 12);
    EXPECT_EQ(p.timeoutKr, 0);
    EXPECT_EQ(p.timeoutInit, -3);
    EXPECT_EQ(p.retry, 2147483647);  // out of range: clamped, never undefined
    EXPECT_EQ(p.timeoutStop, 9);
    f.stop();

    f.db().clearParameters();
    f.db().addParameter("COMM DLL", f.comm().path());
    ASSERT_EQ(f.start(), 0);
    EXPECT_EQ(p.freq, 250);
    EXPECT_EQ(p.timeout, 0);
    EXPECT_EQ(p.timeoutKr, 0);
    EXPECT_EQ(p.timeoutInit, 5);
    EXPECT_EQ(p.retry, 3);
    EXPECT_EQ(p.timeoutStop, 5);
    EXPECT_STREQ(f.instance()->eventLog.address(), ":");
    f.stop();
}

TEST(StartStop, FreqIs1000OnANewInstance) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    EXPECT_EQ(f.instance()->parameters.freq, 1000);
}

TEST(StartStop, StartLineCarriesTheProtocolIdAsSigned64Bits) {
    kc::test::SimulatedTime time;
    struct Case {
        uint32_t low, high;
        const char* shown;
    };
    for (const Case& c : {Case{0, 1, "4294967296"}, Case{0xFFFFFFFF, 0xFFFFFFFF, "-1"}, Case{7, 0, "7"}}) {
        ProtocolFixture f;
        ASSERT_EQ(protoStart(f.instance(), c.low, c.high, 0), 0);
        std::string expected = std::string("Protokol: ") + c.shown + " je pokrenut";
        EXPECT_EQ(f.logCount(expected), 1u) << c.shown;
        f.stop();
    }
}

// Every start, refused ones included, begins with a line of its own that names
// the module's version, on the instance's channel at level 2.
TEST(StartStop, EveryStartFirstLogsTheModuleVersion) {
    ProtocolFixture f;
    ASSERT_EQ(f.start(), 0);
    f.stop();
    ASSERT_EQ(f.start(), 0);
    f.stop();
    std::vector<kc::test::LogEntry> entries = f.log().entries();
    std::size_t versions = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].message != "Verzija modula: " KC_VERSION_STRING) continue;
        ++versions;
        EXPECT_EQ(entries[i].level, 2);
        EXPECT_FALSE(entries[i].hasDetail);
        EXPECT_EQ(entries[i].name, "Vidi");
        // The start's own lines come after it.
        ASSERT_LT(i + 1, entries.size());
    }
    EXPECT_EQ(versions, 2u);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().message, "Verzija modula: " KC_VERSION_STRING);

    kc::test::LogCapture log;
    ProtocolInstance* bare = protoCreate();
    EXPECT_EQ(protoStart(bare, 1, 0, 0), -1);  // no database: refused
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Verzija modula: " KC_VERSION_STRING,
                                                        text::kNoCommModule.c_str()}));
    protoDelete(bare);
}

TEST(StartStop, StartOnARunningInstanceFailsAndLeavesTheThreadAlone) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    f.comm().scriptOpen({}, -1);  // the thread keeps trying to open
    ASSERT_EQ(f.start(11), 0);
    f.log().clear();
    EXPECT_EQ(protoStart(f.instance(), 7, 0, 22), -1);
    EXPECT_EQ(f.log().messages(),
              (std::vector<std::string>{"Verzija modula: " KC_VERSION_STRING,
                                        text::kCommModuleLoadFailed.c_str()}));
    EXPECT_EQ(protoIsRunning(f.instance()), 1);
    // Opens not yet made use the new open argument.
    std::size_t before = f.comm().countOf("commOpen");
    ASSERT_TRUE(f.comm().waitForCalls("commOpen", before + 2));
    EXPECT_EQ(f.comm().calls().back().name == "commOpen" ? f.comm().calls().back().number(0) : 22, 22);
    f.stop();
    EXPECT_EQ(protoIsRunning(f.instance()), 0);
}

TEST(StartStop, StopWritesItsTwoLinesOnceAndASecondStopNothing) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    ASSERT_EQ(f.start(), 0);
    f.stop();
    EXPECT_EQ(f.logCount(text::kStopping.c_str()), 1u);
    EXPECT_EQ(f.logCount(text::kStopped.c_str()), 1u);
    std::size_t entries = f.log().entries().size();
    f.stop();
    EXPECT_EQ(f.log().entries().size(), entries);
    EXPECT_EQ(protoIsRunning(f.instance()), 0);
}

TEST(StartStop, DeleteOfANeverStartedInstanceWritesNothing) {
    kc::test::SimulatedTime time;
    kc::test::LogCapture log;
    ProtocolInstance* instance = protoCreate();
    protoDelete(instance);
    EXPECT_TRUE(log.entries().empty());
}

TEST(StartStop, DeleteOfARunningInstanceStopsItFirst) {
    kc::test::SimulatedTime time;
    kc::test::LogCapture log;
    kc::test::ScriptCommClient comm;
    kc::test::FakeDatabase db;
    db.addParameter("COMM DLL", comm.path());
    ProtocolInstance* instance = protoCreate();
    protoAddDatabase(instance, db.record(), 1, 0);
    ASSERT_EQ(protoStart(instance, 1, 0, 0), 0);
    protoDelete(instance);
    auto messages = log.messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.back(), text::kStopped.c_str());
    EXPECT_EQ(comm.countOf("commDelete"), 1u);
}

TEST(StartStop, IsConnectedFollowsTheThreadAndTheModule) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    EXPECT_EQ(protoIsConnected(f.instance()), 0);
    EXPECT_EQ(f.comm().countOf("commCheck"), 0u);
    ASSERT_EQ(f.start(), 0);
    EXPECT_EQ(protoIsConnected(f.instance()), 1);
    f.comm().scriptCheck({}, 1);
    EXPECT_EQ(protoIsConnected(f.instance()), 0);
    f.comm().scriptCheck({}, 0);
    f.stop();
    EXPECT_EQ(protoIsConnected(f.instance()), 0);
}

struct RefusedStart {
    const char* name;
    bool registerDatabase;
    bool nullEntry;
    const char* module;  // null: no COMM DLL parameter
    const char* logged;
};

class StartRefused : public ::testing::TestWithParam<RefusedStart> {};

TEST_P(StartRefused, ReturnsMinusOneWithTheReasonAndStaysStopped) {
    kc::test::SimulatedTime time;
    const RefusedStart& c = GetParam();
    kc::test::LogCapture log;
    kc::test::FakeDatabase db;
    if (c.module) db.addParameter("COMM DLL", c.module);
    db.addParameter("TCP/IP SERVER", "x");
    ProtocolInstance* instance = protoCreate();
    if (c.registerDatabase) protoAddDatabase(instance, c.nullEntry ? nullptr : db.record(), 1, 0);
    EXPECT_EQ(protoStart(instance, 1, 0, 5), -1);
    EXPECT_EQ(protoIsRunning(instance), 0);
    ASSERT_FALSE(log.entries().empty());
    EXPECT_EQ(log.entries().back().message, c.logged);
    EXPECT_EQ(log.entries().back().level, 0);
    protoStop(instance);
    protoDelete(instance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartRefused,
    ::testing::Values(
        RefusedStart{"NoDatabase", false, false, "x", text::kNoCommModule},
        RefusedStart{"NullEntryZero", true, true, "x", text::kNoCommModule},
        RefusedStart{"NoCommDll", true, false, nullptr, text::kNoCommModule},
        RefusedStart{"UnloadableModule", true, false, "/nonexistent/kc_nothing.so",
                     text::kCommModuleLoadFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartStop, ThreadThatCannotBeCreatedLeavesTheInstanceStoppedAndRestartable) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    const kc::platform::SystemCalls saved = kc::platform::systemCalls();
    kc::platform::SystemCalls calls = saved;
    calls.startThread = [](kc::platform::ThreadEntry, void*) -> std::uintptr_t { return 0; };
    kc::platform::setSystemCalls(calls);
    EXPECT_EQ(f.start(), -1);
    // Only the thread start comes back; the simulated clock stays.
    kc::platform::setSystemCalls(saved);
    EXPECT_EQ(f.logCount("Pokretanje protokola: 7 nije uspjelo - sistemska gre\x9Aka pri startanju procesa"), 1u);
    EXPECT_EQ(protoIsRunning(f.instance()), 0);
    EXPECT_EQ(f.comm().countOf("commClose"), 2u);  // the start's own close, then the unload's
    EXPECT_EQ(f.comm().countOf("commDelete"), 1u);
    ASSERT_EQ(f.start(), 0);
    EXPECT_EQ(protoIsRunning(f.instance()), 1);
    f.stop();
}

// A thread start that only keeps what it was given, so that the test runs
// the thread's whole life itself, on its own thread.
kc::platform::ThreadEntry keptEntry = nullptr;
void* keptArgument = nullptr;
std::uintptr_t keepThreadStart(kc::platform::ThreadEntry entry, void* argument) {
    keptEntry = entry;
    keptArgument = argument;
    return 1;
}

TEST(StartStop, StartPausesAHundredMillisecondsAndTheStopPollsTheThreadsEnd) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    kc::platform::SystemCalls calls = kc::platform::systemCalls();
    calls.startThread = &keepThreadStart;
    kc::platform::setSystemCalls(calls);
    time.forgetPauses();
    ASSERT_EQ(f.start(), 0);
    EXPECT_EQ(time.pauses(), std::vector<int>{100});
    EXPECT_EQ(f.logCount("Protokol: 7 je pokrenut"), 1u);

    f.instance()->stopRequested.set(1);
    ASSERT_NE(keptEntry, nullptr);
    keptEntry(keptArgument);  // the thread: it sees the stop request and ends
    time.forgetPauses();
    f.stop();
    // The thread has ended: one look at threadStopped (1 ms inside its lock).
    EXPECT_EQ(time.pauses(), std::vector<int>{1});
    EXPECT_EQ(f.logCount(text::kStopped.c_str()), 1u);
}

// The host may unload the module or end its process as soon as protoStop
// returns: by then every entry, the stop's own last one too, is in the
// day's log (the log's writer thread may not have got to it otherwise).
TEST(StartStop, TheStopReturnsWithEveryEntryInTheDaysLog) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    ASSERT_EQ(f.start(), 0);
    f.stop();
    const kc::log::EventLog& log = f.instance()->eventLog;
    const kc::platform::LocalTime day = kc::platform::localTime();
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%04d%02d%02d", day.year, day.month, day.day);
    std::ifstream in(log.directory() + kc::platform::pathSeparator + log.logBaseName() + suffix,
                     std::ios::binary);
    const std::string days((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string last = std::string("\t") + text::kStopped.c_str() + "\r\n";
    ASSERT_GE(days.size(), last.size());
    EXPECT_EQ(days.substr(days.size() - last.size()), last);
}

// nextParameter's value buffer has room for 255 characters and the zero: a
// value of exactly 255 reaches the communication module whole; the host cuts
// a longer one there.
TEST(StartStop, ParameterValuesOfTheFullSizeArriveWhole) {
    for (std::size_t length : {std::size_t{255}, std::size_t{256}}) {
        SCOPED_TRACE(length);
        kc::test::SimulatedTime time;
        ProtocolFixture f;
        f.parameter("TCP/IP SERVER", std::string(length - 1, 's') + "t");
        f.parameter("TCP/IP PORT", "1");
        ASSERT_EQ(f.start(), 0);
        EXPECT_EQ(connectionParameters(f.comm())[0].second,
                  (std::string(254, 's') + (length == 255 ? "t" : "s")));
        f.stop();
    }
}

TEST(StartStop, AddressKeepsAtMost80CharactersOfTheServer) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    std::string server(200, 's');
    f.parameter("TCP/IP SERVER", server);
    f.parameter("TCP/IP PORT", "1");
    ASSERT_EQ(f.start(), 0);
    EXPECT_EQ(std::string(f.instance()->eventLog.address()), std::string(80, 's') + ":1");
    EXPECT_EQ(connectionParameters(f.comm())[0].second, server);  // the module gets it whole
    f.stop();
}

// Every start writes the settings it runs with in one line, the defaults of
// those the host did not give included, and the host's texts shown visibly.
TEST(StartStop, EveryStartLogsTheParametersInForce) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    f.parameter("TCP/IP SERVER", "keycard\x01pc");
    f.parameter("TCP/IP PORT", "4001");
    f.parameter("TIMEOUT KR", "7");
    f.parameter("RETRY", "2");
    f.parameter("ABORTIVE CLOSE", "1");
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(f.start(), 0);
        f.stop();
    }
    std::vector<std::string> details;
    for (const auto& e : f.log().entries()) {
        if (e.message == text::kParametersInForce.c_str()) details.push_back(e.detail);
    }
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0], details[1]);
    EXPECT_EQ(details[0], "TCP/IP SERVER=keycard\x01pc; TCP/IP PORT=4001; TIMEOUT=0; TIMEOUT KR=7; "
                          "TIMEOUT INIT=5; RETRY=2; FREQ=1000; TIMEOUT STOP=5; ABORTIVE CLOSE=1; COMM DLL=" +
                              f.comm().path());
}

long processIdOfTheTest() { return 4242; }

// Beside the parameters, every start names its program and process, so the
// lines of two programs sharing one log can be told apart; the process id
// comes through the system-call table.
TEST(StartStop, EveryStartNamesItsProgramAndProcessBeforeTheParameters) {
    kc::test::SimulatedTime time;
    ProtocolFixture f;
    const kc::platform::SystemCalls saved = kc::platform::systemCalls();
    kc::platform::SystemCalls calls = saved;
    calls.processId = &processIdOfTheTest;
    kc::platform::setSystemCalls(calls);
    const int started = f.start();
    kc::platform::setSystemCalls(saved);
    ASSERT_EQ(started, 0);
    f.stop();
#if defined(_WIN32)
    const std::string program = "Program i proces: kc_unit_tests.exe pid 4242";
#else
    const std::string program = "Program i proces: kc_unit_tests pid 4242";
#endif
    const std::vector<kc::test::LogEntry> entries = f.log().entries();
    std::size_t at = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].message == program) at = i;
    }
    ASSERT_LT(at + 1, entries.size()) << program;
    EXPECT_EQ(f.logCount(program), 1u);
    EXPECT_EQ(entries[at].level, kc::log::LogInfo);
    EXPECT_FALSE(entries[at].hasDetail);
    EXPECT_EQ(entries[at + 1].message, text::kParametersInForce.c_str());
}

// TIMEOUT STOP holds a stop for at most a minute: a larger value is taken as
// 60 s, and the log says so with the value as delivered; 60 and less are
// taken as they are.
TEST(StartStop, TimeoutStopAboveAMinuteIsTakenAsAMinuteAndTheLimitLogged) {
    struct Case {
        const char* delivered;
        std::int32_t inForce;
        bool limited;
    };
    const std::string limitedText = "TIMEOUT STOP je ograni\xE8" "en na 60 s";
    for (const Case& c : {Case{"999999", 60, true}, Case{"61", 60, true}, Case{" 99999999999x", 60, true},
                          Case{"60", 60, false}, Case{"0", 0, false}, Case{"abc", 0, false},
                          Case{"-4", -4, false}}) {
        kc::test::SimulatedTime time;
        ProtocolFixture f;
        f.parameter("TIMEOUT STOP", c.delivered);
        ASSERT_EQ(f.start(), 0) << c.delivered;
        f.stop();
        EXPECT_EQ(f.instance()->parameters.timeoutStop, c.inForce) << c.delivered;
        std::vector<kc::test::LogEntry> limited;
        std::string parameters;
        for (const auto& e : f.log().entries()) {
            if (e.message == limitedText) limited.push_back(e);
            if (e.message == text::kParametersInForce.c_str()) parameters = e.detail;
        }
        EXPECT_NE(parameters.find("; TIMEOUT STOP=" + std::to_string(c.inForce) + ";"), std::string::npos)
            << parameters;
        ASSERT_EQ(limited.size(), c.limited ? 1u : 0u) << c.delivered;
        if (c.limited) {
            EXPECT_EQ(limited[0].level, kc::log::LogWarning);
            EXPECT_EQ(limited[0].detail, c.delivered);
        }
    }
}

}  // namespace
