// The TCP module's log on its own: repeated failures are counted and summed
// up at most once a minute and when the state changes, on a clock the test
// moves.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "connection_log.h"
#include "log/log_names.h"
#include "log/messages.h"
#include "platform/platform.h"
#include "simulated_time.h"
#include "test_folder.h"
#include "tcp_messages.h"

namespace kc::tcp {
namespace {

namespace fs = std::filesystem;

struct LogFolder {
    test::TestFolder folder{"tcp_log_tests"};
    fs::path path{folder.path()};
    std::string executable() const { return (path / "host.exe").string(); }
    // The messages and details of every line of the module's log.
    std::vector<std::pair<std::string, std::string>> lines() const {
        std::vector<std::pair<std::string, std::string>> result;
        for (const auto& file : fs::directory_iterator(path)) {
            if (file.path().filename().string().rfind("host.kc_comm_tcp.log.", 0) != 0) continue;
            std::ifstream in(file.path(), std::ios::binary);
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::vector<std::string> columns;
                std::size_t start = 0;
                for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos;
                     start = tab + 1) {
                    columns.push_back(line.substr(start, tab - start));
                }
                columns.push_back(line.substr(start));
                EXPECT_EQ(columns[0], "kc_comm_tcp host pid " + std::to_string(platform::processId()));
                // Milliseconds, and the protocol log's entries before the
                // event (none here: that log is empty).
                EXPECT_EQ(columns[3].size(), 15u) << columns[3];
                EXPECT_EQ(columns[3].substr(8, 1) + columns[3].substr(12), ". @0") << columns[3];
                EXPECT_EQ(columns[1], "keycard:5000");
                result.emplace_back(columns[5], columns.size() > 6 ? columns[6] : "");
            }
        }
        return result;
    }
};

void refused(ConnectionLog& log) {
    log.attemptFailed(messages::kRefused, "refused", 111, "Connection refused",
                      "error 111: Connection refused");
}

TEST(ConnectionLog, RepeatedFailuresAreSummedUpOnceAMinuteAndWhenTheStateChanges) {
    LogFolder folder;
    test::SimulatedTime time;
    {
        ConnectionLog log(folder.executable());
        log.setAddress("keycard:5000");
        // Three and a half minutes of refusals every 100 ms.
        for (int i = 0; i < 2100; ++i) {
            refused(log);
            time.advance(100);
        }
        // Another failure is a change of its own; then the connection.
        log.attemptFailed(messages::kTimedOut, "timed out", 110, "Connection timed out",
                          "no answer within 10000 ms");
        log.connected("local 127.0.0.1:1, remote 127.0.0.1:5000");
        log.closedByHost("was connected");
    }
    auto lines = folder.lines();
    std::vector<std::string> messages;
    for (const auto& line : lines) messages.push_back(line.first);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            messages::kRefused, messages::kRepeatedFailures,
                            messages::kRepeatedFailures, messages::kRepeatedFailures,
                            messages::kRepeatedFailures, messages::kTimedOut, messages::kConnected,
                            messages::kClosedByHost}));
    ASSERT_EQ(lines.size(), 8u);
    // One a minute: 600 refusals each; the rest when the state changed.
    EXPECT_EQ(lines[1].second.rfind("refused 600 times since ", 0), 0u) << lines[1].second;
    EXPECT_EQ(lines[2].second.rfind("refused 600 times since ", 0), 0u) << lines[2].second;
    EXPECT_EQ(lines[3].second.rfind("refused 600 times since ", 0), 0u) << lines[3].second;
    EXPECT_EQ(lines[4].second.rfind("refused 299 times since ", 0), 0u) << lines[4].second;
    EXPECT_NE(lines[4].second.find("; error 111: Connection refused"), std::string::npos);
}

TEST(ConnectionLog, AFailureThatDiffersInItsErrorIsWrittenAtOnce) {
    LogFolder folder;
    test::SimulatedTime time;
    {
        ConnectionLog log(folder.executable());
        log.setAddress("keycard:5000");
        refused(log);
        log.attemptFailed(messages::kUnreachable, "unreachable", 113, "No route to host",
                          "error 113: No route to host");
        log.attemptFailed(messages::kUnreachable, "unreachable", 101, "Network is unreachable",
                          "error 101: Network is unreachable");
        refused(log);
        refused(log);
    }
    auto lines = folder.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].first, messages::kRefused);
    EXPECT_EQ(lines[1].second, "error 113: No route to host");
    EXPECT_EQ(lines[2].second, "error 101: Network is unreachable");
    EXPECT_EQ(lines[3].first, messages::kRefused);
    // The repeat still counted when the connection object ended.
    EXPECT_EQ(lines[4].second.rfind("refused 1 time since ", 0), 0u) << lines[4].second;
}

// A peer that accepts and closes every connection at once: the first cycle
// is written whole, the rest summed up at most once a minute and when a
// connection holds; the connection that held gets its own line then.
TEST(ConnectionLog, ConnectionsThatBreakAtOnceAreSummedUpUntilOneHolds) {
    LogFolder folder;
    test::SimulatedTime time;
    {
        ConnectionLog log(folder.executable());
        log.setAddress("keycard:5000");
        // Ten minutes of a connection and its close every second.
        for (int i = 0; i < 600; ++i) {
            log.connected("local a, remote b");
            time.advance(10);
            log.stillConnected();
            log.broken(messages::kClosedByPeer, "end of stream");
            time.advance(990);
        }
        log.connected("local c, remote d");
        time.advance(5000);
        log.stillConnected();
        time.advance(5000);
        log.broken(messages::kResetByPeer, "error 104: Connection reset by peer");
    }
    auto lines = folder.lines();
    std::vector<std::string> messages;
    for (const auto& line : lines) messages.push_back(line.first);
    std::vector<std::string> expected{messages::kConnected, messages::kClosedByPeer};
    for (int i = 0; i < 10; ++i) expected.push_back(messages::kRepeatedBreaks);
    expected.push_back(messages::kConnected);
    expected.push_back(messages::kResetByPeer);
    EXPECT_EQ(messages, expected);
    ASSERT_EQ(lines.size(), expected.size());
    long long summed = 0;
    for (std::size_t i = 2; i < 12; ++i) {
        const std::string& d = lines[i].second;
        EXPECT_EQ(d.rfind(std::string(messages::kClosedByPeer) + ", within 2 s of connecting, ", 0), 0u) << d;
        summed += std::stoll(d.substr(d.find("connecting, ") + 12));
    }
    EXPECT_EQ(summed, 599);  // every cycle after the first
    EXPECT_EQ(lines[12].second, "local c, remote d");
}

// One short connection after the first is no series: its connection and
// its break are written as they were, whatever follows, never as a summary
// of "1 time" under lines that show two breaks.
TEST(ConnectionLog, ASingleRepeatOfABreakAtOnceIsWrittenAsItWas) {
    enum class Then { OneHolds, TheHostCloses, AnotherBreakOfItsOwn };
    struct Case {
        const char* name;
        Then then;
        std::vector<std::pair<std::string, std::string>> after;  // the lines after the two cycles
    } cases[] = {
        {"then a connection holds", Then::OneHolds, {{messages::kConnected, "local 3"}}},
        {"then the host closes", Then::TheHostCloses, {{messages::kClosedByHost, "was connected"}}},
        {"then a break of another kind", Then::AnotherBreakOfItsOwn,
         {{messages::kConnected, "local 3"}, {messages::kResetByPeer, "error 104: Connection reset by peer"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogFolder folder;
        test::SimulatedTime time;
        {
            ConnectionLog log(folder.executable());
            log.setAddress("keycard:5000");
            for (int i = 1; i <= 2; ++i) {
                log.connected("local " + std::to_string(i));
                time.advance(10);
                log.broken(messages::kClosedByPeer, "end of stream " + std::to_string(i));
                time.advance(990);
            }
            switch (c.then) {
                case Then::OneHolds:
                    log.connected("local 3");
                    time.advance(5000);
                    log.stillConnected();
                    break;
                case Then::TheHostCloses:
                    log.closedByHost("was connected");
                    break;
                case Then::AnotherBreakOfItsOwn:
                    log.connected("local 3");
                    time.advance(10);
                    log.broken(messages::kResetByPeer, "error 104: Connection reset by peer");
                    break;
            }
        }
        std::vector<std::pair<std::string, std::string>> expected{
            {messages::kConnected, "local 1"}, {messages::kClosedByPeer, "end of stream 1"},
            {messages::kConnected, "local 2"}, {messages::kClosedByPeer, "end of stream 2"}};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(folder.lines(), expected);
    }
}

// A repeat that comes a minute after the series' last line is written at
// once (the summary's minute has passed), and as it was, being the only one.
TEST(ConnectionLog, ASingleRepeatWrittenOnTheMinuteIsWrittenAsItWas) {
    LogFolder folder;
    test::SimulatedTime time;
    {
        ConnectionLog log(folder.executable());
        log.setAddress("keycard:5000");
        log.connected("local 1");
        time.advance(10);
        log.broken(messages::kClosedByPeer, "end of stream 1");
        time.advance(61000);
        log.connected("local 2");
        time.advance(10);
        log.broken(messages::kClosedByPeer, "end of stream 2");
    }
    std::vector<std::pair<std::string, std::string>> expected{
        {messages::kConnected, "local 1"}, {messages::kClosedByPeer, "end of stream 1"},
        {messages::kConnected, "local 2"}, {messages::kClosedByPeer, "end of stream 2"}};
    EXPECT_EQ(folder.lines(), expected);
}

// The files of a folder whose names start with prefix, and their contents.
std::vector<std::pair<std::string, std::string>> filesStartingWith(const fs::path& folder,
                                                                   const std::string& prefix) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& file : fs::directory_iterator(folder)) {
        const std::string name = file.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        std::ifstream in(file.path(), std::ios::binary);
        found.emplace_back(name, std::string(std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>()));
    }
    return found;
}

// LOG FILE NAME with a base of 236 characters: the protocol log's names
// (249 characters) fit the file-name limit, the TCP log's would not (261).
TEST(ConnectionLog, ANameTooLongForTheFileNameLimitIsShortenedAndTheProtocolLogSaysWhere) {
    LogFolder folder;
    const std::string base(236, 'h');
    std::ofstream(folder.path / "kc_service.ini", std::ios::binary)
        << "[TRACE]\r\nLOG FILE NAME=" << base << "\r\n";
    {
        ConnectionLog log(folder.executable());
        log.setAddress("keycard:5000");
        log.connected("local 127.0.0.1:40000, remote 127.0.0.1:5000");
    }  // every line queued is written
    // The protocol log's notice goes through that log's own writer thread.
    log::EventLog::flush();

    auto tcpLogs = filesStartingWith(folder.path, base.substr(0, 200));
    std::string tcpLogName, tcpLog, protocolLog;
    for (const auto& file : tcpLogs) {
        if (file.first.find(".kc_comm_tcp.log.") != std::string::npos) {
            tcpLogName = file.first;
            tcpLog = file.second;
        }
        if (file.first.rfind(base + ".log.", 0) == 0) protocolLog = file.second;
    }
    ASSERT_FALSE(tcpLogName.empty()) << "no TCP log was written";
    EXPECT_EQ(tcpLogName.size(), log::names::kMaxFileNameBytes);
    EXPECT_NE(tcpLog.find(messages::kConnected), std::string::npos) << tcpLog;

    const std::string placed = std::string(text::kTcpLogPlacedFormat).substr(0, std::strlen(text::kTcpLogPlacedFormat) - 2) +
                               (folder.path / tcpLogName).string();
    EXPECT_NE(protocolLog.find(placed), std::string::npos) << protocolLog;
}

TEST(ConnectionLog, ANameThatFitsIsNotReported) {
    LogFolder folder;
    { ConnectionLog log(folder.executable()); }
    EXPECT_TRUE(filesStartingWith(folder.path, "host.log.").empty());
}

}  // namespace
}  // namespace kc::tcp
