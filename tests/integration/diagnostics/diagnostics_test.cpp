// What the TCP module tells a support engineer: its own log lines for each
// way a connection fails, and a wire trace that shows exactly the bytes that
// went over the wire. The protocol module and the TCP module are loaded by
// path, as a host loads them; the files are read as the engineer would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "comm_tcp_support.h"
#include "fake_host.h"
#include "hostkit/protocol_module.h"
#include "key_request_builder.h"
#include "platform/platform.h"
#include "silent_peers.h"
#include "simulator.h"
#include "spawn.h"
#include "tcp_link.h"
#include "test_paths.h"
#include "wait.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using kc::test::FakeDatabase;
using kc::test::HostRequest;
using kc::test::RequestBuilder;
using kc::test::waitUntil;

constexpr char kSeparator = kc::platform::pathSeparator;

// The modules are built one folder up; this program runs in a folder of its
// own, beside which the TCP module writes its files.
std::string modulePath(const std::string& baseName) {
    std::string directory = kc::test::binaryDirectory() + ".." + kSeparator;
#if defined(_WIN32)
    return directory + baseName + ".dll";
#else
    return directory + baseName + ".so";
#endif
}

std::string dayFile(const std::string& base) {
    kc::platform::LocalTime now = kc::platform::localTime();
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d", now.year, now.month, now.day);
    return kc::test::binaryDirectory() + base + "." + stamp;
}

std::string readFrom(const std::string& path, std::size_t offset) {
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return offset < all.size() ? all.substr(offset) : std::string();
}

std::size_t sizeOf(const std::string& path) { return readFrom(path, 0).size(); }

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// One line of the TCP module's log, split into its columns.
struct LogLine {
    std::string name, address, date, time, level, message, detail;
};

// A file written since the test began, from a known offset.
class FileSince {
public:
    explicit FileSince(std::string path) : path_(std::move(path)), offset_(sizeOf(path_)) {}
    std::string text() const { return readFrom(path_, offset_); }
    const std::string& path() const { return path_; }
    // The file gone and read from its start: a trace stopped by an earlier
    // run of the same day would stay stopped.
    void restart() {
        std::remove(path_.c_str());
        offset_ = 0;
    }

private:
    std::string path_;
    std::size_t offset_;
};

std::vector<LogLine> logLines(const FileSince& file, const std::string& address) {
    std::vector<LogLine> lines;
    for (std::string raw : split(file.text(), '\n')) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::vector<std::string> columns = split(raw, '\t');
        if (columns.size() < 6 || columns[1] != address) continue;
        LogLine line{columns[0], columns[1], columns[2], columns[3], columns[4], columns[5], ""};
        if (columns.size() > 6) line.detail = columns[6];
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> messagesOf(const std::vector<LogLine>& lines) {
    std::vector<std::string> messages;
    for (const LogLine& line : lines) messages.push_back(line.message);
    return messages;
}

bool hasMessage(const std::vector<LogLine>& lines, const std::string& message) {
    for (const LogLine& line : lines) {
        if (line.message == message) return true;
    }
    return false;
}

const LogLine* find(const std::vector<LogLine>& lines, const std::string& message) {
    for (const LogLine& line : lines) {
        if (line.message == message) return &line;
    }
    return nullptr;
}

// The trace's readable bytes back to the bytes.
std::string decode(const std::string& shown) {
    std::string bytes;
    for (std::size_t i = 0; i < shown.size();) {
        if (shown.compare(i, 5, "<STX>") == 0) {
            bytes += '\x02';
            i += 5;
        } else if (shown.compare(i, 5, "<ETX>") == 0) {
            bytes += '\x03';
            i += 5;
        } else if (shown.compare(i, 2, "\\x") == 0 && i + 4 <= shown.size()) {
            bytes += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
            i += 4;
        } else {
            bytes += shown[i++];
        }
    }
    return bytes;
}

struct TraceLine {
    std::string time, direction, bytes;
};

std::vector<TraceLine> traceLines(const FileSince& file) {
    std::vector<TraceLine> lines;
    for (std::string raw : split(file.text(), '\n')) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::vector<std::string> columns = split(raw, '\t');
        if (columns.size() != 3) {
            ADD_FAILURE() << "not a trace line: " << raw;
            continue;
        }
        lines.push_back(TraceLine{columns[0], columns[1], columns[2]});
    }
    return lines;
}

std::size_t releases(const FakeDatabase& db) {
    std::size_t count = 0;
    for (const kc::test::HostCall& call : db.calls()) count += call.operation == "releaseRequest";
    return count;
}

void writeSettings(const std::string& text) {
    std::ofstream out(kc::test::binaryDirectory() + "kc_service.ini", std::ios::binary);
    out << text;
}

class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        writeSettings("[KC_COMM_TCP]\r\nWIRE TRACE=1\r\n");
        ASSERT_TRUE(loaded.load(modulePath("kc_protocol"))) << loaded.error();
        options.quiet = true;
    }

    void TearDown() override {
        if (instance) api.protoDelete(instance);
        writeSettings("");
    }

    // Starts the protocol against server:port; the module's log lines carry
    // that as their address.
    void startProtocol(const std::string& server, int port,
                       const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        kc::test::addTcpLink(db, port, server, {{"FREQ", "0"}}, modulePath("kc_comm_tcp"));
        for (const auto& p : extra) db.addParameter(p.first, p.second);
        instance = kc::test::startLinkedInstance(api, db);
        ASSERT_NE(instance, nullptr);
    }

    void stopProtocol() {
        api.protoDelete(instance);
        instance = nullptr;
    }

    // Waits until the module has logged message for address.
    bool logged(const std::string& address, const std::string& message) {
        return waitUntil([&] { return hasMessage(logLines(log, address), message); }, 20000);
    }

    // Beside the protocol's log, named after it (this program's name).
    FileSince log{dayFile("kc_diagnostics_tests.kc_comm_tcp.log")};
    FileSince trace{dayFile("kc_comm_tcp.trace")};
    kc::hostkit::ProtocolModule loaded;
    const kc::hostkit::ProtocolExports& api = loaded.exports();
    kc::sim::Options options;
    FakeDatabase db;
    ProtocolInstance* instance = nullptr;
};

TEST_F(Diagnostics, ARefusedPortIsLoggedWithTheSystemsErrorAndRepeatsAreSummedUp) {
    int port = kc::test::closedPort();
    ASSERT_NE(port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    startProtocol("127.0.0.1", port);
    ASSERT_TRUE(logged(address, "Connection attempt failed: refused"));
    kc::platform::sleepMs(500);  // the open loop tries again every 100 ms
    stopProtocol();
    std::vector<LogLine> lines = logLines(log, address);
    ASSERT_GE(lines.size(), 3u);
    // The module, the host program and its process.
    EXPECT_EQ(lines[0].name, "kc_comm_tcp kc_diagnostics_tests pid " + std::to_string(kc::platform::processId()));
    EXPECT_EQ(lines[0].level, "0");
    EXPECT_EQ(lines[0].message, "Connection attempt failed: refused");
    EXPECT_NE(lines[0].detail.find("error "), std::string::npos) << lines[0].detail;
    // The repeats of the same failure in one line, written when the state
    // changed (the host's close).
    const LogLine* summary = find(lines, "Connection attempts keep failing");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->detail.rfind("refused ", 0), 0u) << summary->detail;
    EXPECT_NE(summary->detail.find(" times since "), std::string::npos) << summary->detail;
    EXPECT_EQ(lines.back().message, "Connection closed by the host");
    EXPECT_EQ(lines.back().detail, "was not connected");
    // One line for the first refusal, one summary, one close: no flood.
    EXPECT_EQ(lines.size(), 3u) << ::testing::PrintToString(messagesOf(lines));
}

TEST_F(Diagnostics, AnUnknownHostNameIsLoggedWithTheLookupsError) {
    const std::string host = "no-such-keycard-host-" + std::to_string(kc::test::realMs()) +
                             ".invalid";
    const std::string address = host + ":5000";
    startProtocol(host, 5000);
    ASSERT_TRUE(logged(address, "Connection attempt failed: unknown host"));
    stopProtocol();
    std::vector<LogLine> lines = logLines(log, address);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].message, "Connection attempt failed: unknown host");
    EXPECT_EQ(lines[0].detail.rfind(host + ": error ", 0), 0u) << lines[0].detail;
    EXPECT_EQ(lines.back().message, "Connection closed by the host");
}

TEST_F(Diagnostics, AServerThatAcceptsAndNeverSpeaksShowsTheConnectionAndTheHostsClose) {
    kc::test::NonReadingPeer silent;  // accepts (the system does), sends nothing
    ASSERT_NE(silent.port(), 0);
    const std::string address = "127.0.0.1:" + std::to_string(silent.port());
    startProtocol("127.0.0.1", silent.port(), {{"TIMEOUT INIT", "1"}});
    ASSERT_TRUE(logged(address, "Connected"));
    kc::platform::sleepMs(300);
    stopProtocol();
    std::vector<LogLine> lines = logLines(log, address);
    ASSERT_EQ(messagesOf(lines),
              (std::vector<std::string>{"Connected", "Connection closed by the host"}));
    EXPECT_EQ(lines[0].level, "2");
    EXPECT_EQ(lines[0].detail.rfind("local 127.0.0.1:", 0), 0u) << lines[0].detail;
    EXPECT_NE(lines[0].detail.find(", remote " + address), std::string::npos) << lines[0].detail;
    EXPECT_EQ(lines[1].detail, "was connected");
}

TEST_F(Diagnostics, AResetInTheMiddleIsLoggedAsABreakAndTheNewConnectionFollows) {
    options.resetAfter = 1;
    kc::sim::Simulator simulator(options);
    ASSERT_TRUE(simulator.start());
    const std::string address = "127.0.0.1:" + std::to_string(simulator.port());
    HostRequest request = RequestBuilder("KRN").room("301").build();
    db.queueRequest(request.request());
    startProtocol("127.0.0.1", simulator.port(), {{"TIMEOUT KR", "2"}});
    ASSERT_TRUE(waitUntil([&] { return simulator.counters().resetBySimulator >= 1; }, 20000));
    kc::sim::Options calm = options;
    calm.resetAfter = 0;
    simulator.setOptions(calm);
    ASSERT_TRUE(waitUntil([&] { return simulator.counters().connections >= 2; }, 20000));
    ASSERT_TRUE(waitUntil([&] {
        std::vector<std::string> messages = messagesOf(logLines(log, address));
        return std::count(messages.begin(), messages.end(), "Connected") >= 2;
    }, 20000));
    stopProtocol();
    std::vector<LogLine> lines = logLines(log, address);
    std::vector<std::string> messages = messagesOf(lines);
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0], "Connected");
    const LogLine& broken = lines[1];
    EXPECT_EQ(broken.level, "1");
#if defined(_WIN32)
    // Wine hands a reset from a peer of the same Wine over as the end of
    // the stream.
    EXPECT_EQ(broken.message.rfind("Connection broken: ", 0), 0u) << broken.message;
#else
    EXPECT_EQ(broken.message, "Connection broken: reset by the peer");
    EXPECT_EQ(broken.detail.rfind("error ", 0), 0u) << broken.detail;
#endif
    EXPECT_EQ(messages[2], "Connected");
    EXPECT_EQ(messages.back(), "Connection closed by the host");
}

TEST_F(Diagnostics, TheWireTraceShowsExactlyTheBytesTheSimulatorReceivedAndSent) {
    trace.restart();
    options.strayBytes = true;  // unframed text and stray bytes before every answer
    options.linkRecords = true;
    kc::sim::Simulator simulator(options);
    ASSERT_TRUE(simulator.start());
    // A code page 1250 letter, and a byte the code page leaves undefined.
    HostRequest first = RequestBuilder("KRN").room("1\xC8" "0\x81").build();
    HostRequest second = RequestBuilder("KD").room("102").build();
    db.queueRequest(first.request());
    db.queueRequest(second.request());
    startProtocol("127.0.0.1", simulator.port());
    // Both answers taken by the module (the simulator counts an answer once
    // it is sent).
    ASSERT_TRUE(waitUntil([&] { return releases(db) >= 2; }, 20000));
    stopProtocol();
    simulator.stop();

    std::string sentBySimulator, receivedBySimulator;
    for (const kc::sim::WireEntry& entry : simulator.wire()) {
        (entry.sent ? sentBySimulator : receivedBySimulator) += entry.bytes;
    }
    std::string traceSent, traceReceived;
    for (const TraceLine& line : traceLines(trace)) {
        EXPECT_EQ(line.time.size(), 12u) << line.time;  // HH:MM:SS.mmm
        ASSERT_TRUE(line.direction == "send" || line.direction == "recv") << line.direction;
        (line.direction == "send" ? traceSent : traceReceived) += decode(line.bytes);
        for (char c : line.bytes) {
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << "a raw control byte in " << line.bytes;
        }
    }
    EXPECT_EQ(traceSent, receivedBySimulator);
    // The simulator answers the final LE with an LE of its own, which comes
    // after the module has closed: the module never received it.
    ASSERT_EQ(sentBySimulator.compare(0, traceReceived.size(), traceReceived), 0)
        << ::testing::PrintToString(traceReceived) << "\n"
        << ::testing::PrintToString(sentBySimulator);
    std::string after = sentBySimulator.substr(traceReceived.size());
    EXPECT_TRUE(after.empty() || kc::test::isLinkRecord(after, "LE"))
        << ::testing::PrintToString(after);
    EXPECT_NE(trace.text().find("RN1\xC8" "0\\x81|"), std::string::npos) << trace.text();
}

TEST_F(Diagnostics, TheWireTraceStopsAtItsDailyLimitWithOneNote) {
    trace.restart();
    std::size_t before = sizeOf(trace.path());
    // About half of what the 60 requests below take, and no less than the
    // smallest limit the module accepts (4096 bytes: a smaller one is raised).
    const long long limit = std::max(static_cast<long long>(before) + 2500, 4096LL);
    writeSettings("[KC_COMM_TCP]\r\nWIRE TRACE=1\r\nWIRE TRACE LIMIT=" + std::to_string(limit) + "\r\n");
    kc::sim::Simulator simulator(options);
    ASSERT_TRUE(simulator.start());
    std::vector<HostRequest> requests;
    for (int i = 0; i < 60; ++i) requests.push_back(RequestBuilder("KD").room(std::to_string(400 + i)).build());
    for (HostRequest& r : requests) db.queueRequest(r.request());
    startProtocol("127.0.0.1", simulator.port());
    ASSERT_TRUE(waitUntil([&] { return releases(db) >= 60; }, 30000));
    stopProtocol();
    std::string text = trace.text();
    EXPECT_LE(static_cast<long long>(sizeOf(trace.path())), limit + 200);
    std::size_t note = text.find("\tnote\ttrace stopped: the day's size limit is reached");
    ASSERT_NE(note, std::string::npos) << text;
    EXPECT_EQ(text.find("\tnote\t", note + 1), std::string::npos);
    EXPECT_EQ(text.find("\n", note) + 1, text.size()) << "lines after the note";

    // The next start the same day traces nothing more: one stop a day.
    for (HostRequest& r : requests) db.queueRequest(r.request());
    startProtocol("127.0.0.1", simulator.port());
    ASSERT_TRUE(waitUntil([&] { return releases(db) >= 120; }, 30000));
    stopProtocol();
    EXPECT_EQ(trace.text(), text);
    trace.restart();  // the day's trace is stopped for good: not for the next run
}

#if !defined(_WIN32)
// A named pipe with the trace's name, which nothing reads, is not opened:
// the protocol thread would wait in the open for ever, and protoStop with it.
TEST_F(Diagnostics, ANamedPipeInTheTracesPlaceNeverHoldsUpTheProtocol) {
    writeSettings("[KC_COMM_TCP]\r\nWIRE TRACE=1\r\n");
    std::remove(trace.path().c_str());
    ASSERT_EQ(mkfifo(trace.path().c_str(), 0600), 0);
    kc::sim::Simulator simulator(options);
    ASSERT_TRUE(simulator.start());
    HostRequest request = RequestBuilder("KD").room("501").build();
    db.queueRequest(request.request());
    startProtocol("127.0.0.1", simulator.port());
    bool served = waitUntil([&] { return releases(db) >= 1; }, 20000);
    std::int64_t start = kc::test::realMs();
    stopProtocol();
    EXPECT_LT(kc::test::realMs() - start, 5000);
    // Whatever happened, nobody may be left waiting on the pipe.
    int reader = open(trace.path().c_str(), O_RDONLY | O_NONBLOCK);
    if (reader >= 0) close(reader);
    std::remove(trace.path().c_str());
    EXPECT_TRUE(served);
}
#endif

TEST_F(Diagnostics, WithoutTheSettingThereIsNoTrace) {
    writeSettings("[TRACE]\r\n");
    kc::sim::Simulator simulator(options);
    ASSERT_TRUE(simulator.start());
    startProtocol("127.0.0.1", simulator.port());
    ASSERT_TRUE(waitUntil([&] { return simulator.counters().laReceived >= 1; }, 20000));
    stopProtocol();
    EXPECT_EQ(trace.text(), "");
}

TEST_F(Diagnostics, TheModulesLogHeldByAnotherProgramNeverHoldsUpTheHost) {
    const std::string path = log.path();
    std::string writer = kc::test::binaryDirectory() + ".." + kSeparator + "kc_log_writer";
#if defined(_WIN32)
    writer += ".exe";
#endif
    kc::logwriter::Child holder = kc::logwriter::startChild(writer, {"--hold", path, "3000"});
    ASSERT_NE(holder, 0);
    const kc::platform::FileOps& ops = kc::platform::fileOps();
    ASSERT_TRUE(waitUntil([&] {
        int fd = ops.openExclusive(path.c_str(), true);
        if (fd < 0) return true;
        ops.close(fd);
        kc::platform::sleepMs(5);
        return false;
    }));
    // Every attempt is refused and logged while nobody can write the file.
    int port = kc::test::closedPort();
    ASSERT_NE(port, 0);
    startProtocol("127.0.0.1", port);
    kc::test::ConnectionQueries queries = kc::test::queryConnection(api, instance, 1000);
    EXPECT_TRUE(queries.neverConnected);
    EXPECT_LT(queries.longestMs, 500);
    std::int64_t start = kc::test::realMs();
    stopProtocol();
    // The protocol's own log lines wait for the file too (this program's
    // log is free); the module gives up its lines after a short wait.
    EXPECT_LT(kc::test::realMs() - start, 3000);
    EXPECT_TRUE(kc::logwriter::waitChild(holder));
}

}  // namespace
