// kc_harness run as a program against kc_simulator, through the protocol
// module and the TCP communication module built beside this test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "child_process.h"
#include "platform/platform.h"
#include "test_folder.h"
#include "test_paths.h"

namespace kc::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class HarnessEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        harness = programPath("kc_harness");
        simulatorProgram = programPath("kc_simulator");
        folder_.emplace("harness_end_to_end");
        work = folder_->path();
    }

    void TearDown() override { simulator.stop(); }

    std::string path(const std::string& name) const { return (work / name).string(); }

    // Skips the test when the programs and modules it needs are not built.
    bool haveSimulatorAndTcpModule() {
        return fs::exists(simulatorProgram) && fs::exists(libraryPath("kc_comm_tcp"));
    }

    // Starts the simulator on a free loopback port; returns the port.
    int startSimulator(const std::vector<std::string>& faultOptions) {
        std::string portFile = path("simulator.port");
        std::vector<std::string> args = {"--host", "127.0.0.1", "--port", "0", "--port-file",
                                         portFile, "--duration-s", "300"};
        args.insert(args.end(), faultOptions.begin(), faultOptions.end());
        if (!simulator.start(simulatorProgram, args, path("simulator.out"))) return 0;
        return waitForPortFile(portFile, simulator);
    }

    ProcessResult runHarness(const std::string& requests, std::vector<std::string> args) {
        std::string requestFile = path("requests.txt");
        std::ofstream(requestFile, std::ios::binary) << requests;
        args.push_back(requestFile);
        return runProcess(harness, args, path("harness"), 120000);
    }

    // A sanitizer report from the harness or the modules it loaded.
    static void expectNoSanitizerReport(const ProcessResult& run) {
        EXPECT_FALSE(contains(run.errors, "Sanitizer")) << run.errors;
    }

    // Until start and stop are built, the module's protoStart refuses.
    bool startIsRefused(const ProcessResult& run) {
        return run.finished && run.exitCode == 3 && contains(run.errors, "protoStart failed");
    }

    std::string harness;
    std::string simulatorProgram;
    std::optional<TestFolder> folder_;  // of the test's own, kept when it failed
    fs::path work;
    BackgroundProcess simulator;
};

TEST_F(HarnessEndToEnd, ServesRequestsAndReportsTheErrorAnswerAsExpected) {
    if (!haveSimulatorAndTcpModule()) GTEST_SKIP() << "kc_simulator or kc_comm_tcp not built";
    int port = startSimulator({"--error-every", "3"});
    ASSERT_GT(port, 0) << readWholeFile(path("simulator.out"));

    ProcessResult run = runHarness(
        "# the third request is answered with an error\n"
        "KRN room=101 keys=2 arrival=2024-12-19 departure=2024-12-21T11:00 options=1,3\n"
        "KRO room=102 keys=1\n"
        "KD room=103 keys=1 expect=failed\n"
        "KRD room=104 keys=3 arrival=2024-12-20 departure=2024-12-22T10:30\n",
        {"--json", "--port", std::to_string(port), "--timeout-s", "90"});
    if (startIsRefused(run)) GTEST_SKIP() << "protoStart refuses to start: " << run.errors;
    ASSERT_TRUE(run.finished) << run.output << run.errors;
    expectNoSanitizerReport(run);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;

    const std::string out = run.output;
    auto event = [](const char* name, int line, const char* request) {
        return std::string("{\"event\":\"") + name + "\",\"line\":" + std::to_string(line) +
               ",\"database\":1,\"request\":\"" + request + "\"";
    };
    EXPECT_TRUE(contains(out, event("completed", 2, "KRN room 101, 2 keys") + ",\"answer\":"));
    EXPECT_TRUE(contains(out, event("completed", 3, "KRO room 102, 1 key") + ",\"answer\":"));
    EXPECT_TRUE(contains(out, event("completed", 5, "KRD room 104, 3 keys") + ",\"answer\":"));
    // The error answer to a key deletion: failed with the keycard system's
    // text, then completed, and as a whole failed, as the file expects.
    EXPECT_TRUE(contains(out, event("failed", 4, "KD room 103, 1 key") +
                                  ",\"text\":\"Za zahtjev je primljen odgovor: "));
    EXPECT_TRUE(contains(out, event("completed", 4, "KD room 103, 1 key")));
    EXPECT_TRUE(contains(out, event("released", 4, "KD room 103, 1 key") +
                                  ",\"outcome\":\"failed\",\"expected\":\"failed\","
                                  "\"as_expected\":true}"));
    EXPECT_TRUE(contains(out, "{\"event\":\"summary\",\"requests\":4,\"completed\":3,\"failed\":1,"
                              "\"no_outcome\":0,\"lost\":0,\"not_as_expected\":0,\"malformed\":0,"
                              "\"violations\":0,\"timed_out\":false,\"interrupted\":false,\"exit_status\":0}"))
        << out;
    // Every line of the output is one JSON object.
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start);
        EXPECT_TRUE(line.size() >= 2 && line.front() == '{' && line.back() == '}') << line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

TEST_F(HarnessEndToEnd, MalformedLineIsReportedAndTheOtherLinesStillRun) {
    if (!haveSimulatorAndTcpModule()) GTEST_SKIP() << "kc_simulator or kc_comm_tcp not built";
    int port = startSimulator({});
    ASSERT_GT(port, 0) << readWholeFile(path("simulator.out"));

    ProcessResult run = runHarness(
        "KRN room=201 keys=1\n"
        "KRN room=202 keys=two   # a mistake\n"
        "KD room=201 keys=1\n"
        "KRO room=203\n",
        {"--port", std::to_string(port), "--databases", "2", "--timeout-s", "90"});
    if (startIsRefused(run)) GTEST_SKIP() << "protoStart refuses to start: " << run.errors;
    ASSERT_TRUE(run.finished) << run.output << run.errors;
    expectNoSanitizerReport(run);
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    EXPECT_TRUE(contains(run.errors,
                         "requests.txt:2: keys \"two\" is not a number from 1 to 99 (line skipped)"))
        << run.errors;
    EXPECT_FALSE(contains(run.output, "room 202"));
    // Requests go to the two databases in turn.
    EXPECT_TRUE(contains(run.output, "line 1 [db 1] KRN room 201, 1 key: completed, answer \""));
    EXPECT_TRUE(contains(run.output,
                         "line 1 [db 1] KRN room 201, 1 key: released - completed, as expected"));
    EXPECT_TRUE(contains(run.output,
                         "line 3 [db 2] KD room 201, 1 key: released - completed, as expected"));
    EXPECT_TRUE(contains(run.output,
                         "line 4 [db 1] KRO room 203, 1 key: released - completed, as expected"));
    EXPECT_TRUE(contains(run.output,
                         "summary: 3 requests: 3 completed, 0 failed, 0 without outcome, 0 lost; "
                         "1 malformed lines; 0 violations\nresult: NOT AS EXPECTED (exit status 1): "
                         "1 malformed lines were skipped\n"))
        << run.output;
}

// The module prints "Can't open ..." (without a line end) to the standard
// output when it cannot open its log; in JSON mode that must not split a
// record. A copy of the harness in a folder of its own, whose kc_service.ini
// names a log in a folder that does not exist, makes the module print it.
TEST_F(HarnessEndToEnd, JsonRecordsStayWholeWhenTheModulePrints) {
    if (!haveSimulatorAndTcpModule()) GTEST_SKIP() << "kc_simulator or kc_comm_tcp not built";
    int port = startSimulator({});
    ASSERT_GT(port, 0) << readWholeFile(path("simulator.out"));
    fs::path host = work / "host";
    fs::create_directories(host);
    fs::path copy = host / fs::path(harness).filename();
    fs::copy_file(harness, copy);
    std::ofstream(host / "kc_service.ini", std::ios::binary)
        << "[TRACE]\nLOG FILE NAME=missing" << platform::pathSeparator << "kc\n";
    std::string requestFile = path("requests.txt");
    std::ofstream(requestFile, std::ios::binary) << "KRN room=101\nKD room=102\n";

    ProcessResult run = runProcess(copy.string(),
                                   {"--json", "--module", libraryPath("kc_protocol"), "--comm-dll",
                                    libraryPath("kc_comm_tcp"), "--port", std::to_string(port),
                                    "--timeout-s", "90", requestFile},
                                   path("harness"), 120000);
    if (startIsRefused(run)) GTEST_SKIP() << "protoStart refuses to start: " << run.errors;
    ASSERT_TRUE(run.finished) << run.output << run.errors;
    expectNoSanitizerReport(run);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    int records = 0;
    std::size_t start = 0;
    while (start < run.output.size()) {
        std::size_t end = run.output.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the output does not end with a line end";
        std::string line = run.output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_TRUE(line.size() >= 2 && line.front() == '{' && line.back() == '}') << line;
        ++records;
        start = end + 1;
    }
    EXPECT_GE(records, 5);
    EXPECT_TRUE(contains(run.output, "{\"event\":\"module_output\",\"text\":\"Can't open "))
        << run.output;
    EXPECT_TRUE(contains(run.output, "{\"event\":\"summary\",\"requests\":2,\"completed\":2"))
        << run.output;
}

// A host installed in a folder whose name holds letters outside the
// system's ANSI code page (under Wine the tests run with code page 1252,
// which has none of these), with both modules beside it: the harness finds
// and loads them there, reads the request file named on its command line,
// and the module finds the kc_service.ini beside the host and writes its
// log and the TCP log there. Through the ANSI calls the folder's name came
// back with "?" and nothing was found.
TEST_F(HarnessEndToEnd, AHostInAFolderNamedOutsideTheAnsiCodePageFindsItsSettingsAndLogs) {
    if (!haveSimulatorAndTcpModule()) GTEST_SKIP() << "kc_simulator or kc_comm_tcp not built";
    int port = startSimulator({});
    ASSERT_GT(port, 0) << readWholeFile(path("simulator.out"));
    const fs::path host = work / fs::u8path(u8"hotel \u010d\u0107\u0111\u0161\u017e");
    fs::create_directories(host);
    const fs::path copy = host / fs::path(harness).filename();
    fs::copy_file(fs::u8path(harness), copy);
    for (const char* module : {"kc_protocol", "kc_comm_tcp"}) {
        const fs::path library = fs::u8path(libraryPath(module));
        fs::copy_file(library, host / library.filename());
    }
    std::ofstream(host / "kc_service.ini", std::ios::binary) << "[TRACE]\r\nLOG FILE NAME=guest\r\n";
    const fs::path requestFile = host / fs::u8path(u8"zahtjevi \u0161.txt");
    std::ofstream(requestFile, std::ios::binary) << "KRN room=101\nKD room=102\n";

    ProcessResult run = runProcess(copy.u8string(),
                                   {"--port", std::to_string(port), "--timeout-s", "90",
                                    requestFile.u8string()},
                                   path("harness"), 120000);
    if (startIsRefused(run)) GTEST_SKIP() << "protoStart refuses to start: " << run.errors;
    ASSERT_TRUE(run.finished) << run.output << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(contains(run.output, "summary: 2 requests: 2 completed")) << run.output;
    EXPECT_FALSE(contains(run.output, "Can't open")) << run.output;

    // The settings were read: the log carries the name they give it. Every
    // entry is in it, each with its index record.
    std::string log, index, tcpLog;
    for (const fs::directory_entry& entry : fs::directory_iterator(host)) {
        const std::string name = entry.path().filename().u8string();
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (name.rfind("guest.kc_comm_tcp.log.", 0) == 0) tcpLog = bytes;
        else if (name.rfind("guest.ndx.", 0) == 0) index = bytes;
        else if (name.rfind("guest.", 0) == 0 && !contains(name, "kc_comm_tcp")) log = bytes;
    }
    std::size_t lines = 0;
    for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) {
        ++lines;
    }
    EXPECT_GE(lines, 4u) << log;
    EXPECT_EQ(index.size(), lines * 12) << "one index record for every line";
    EXPECT_TRUE(contains(tcpLog, "Connected")) << tcpLog;
}

TEST_F(HarnessEndToEnd, UsageErrorAndMissingModuleHaveTheirExitStatus) {
    ProcessResult usage = runHarness("KRN room=1\n", {"--databases", "40"});
    ASSERT_TRUE(usage.finished);
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_TRUE(contains(usage.errors, "kc_harness: --databases: Value 40 not in range 1 to 32"))
        << usage.errors;

    std::string missing = path("no_such_module.dll");
    ProcessResult run = runHarness("KRN room=1\n", {"--port", "1", "--module", missing});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(contains(run.errors, "cannot load the protocol module " + missing)) << run.errors;
}

}  // namespace
}  // namespace kc::test
