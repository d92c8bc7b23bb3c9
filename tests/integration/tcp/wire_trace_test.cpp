// The wire trace on its own: one rule for its limit, and each line handed
// to the system in one write, so two processes tracing into one folder
// never interleave pieces of their lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "log/event_log.h"
#include "platform/platform.h"
#include "test_folder.h"
#include "wire_trace.h"

namespace kc::tcp {
namespace {

namespace fs = std::filesystem;

TEST(WireTraceLimit, OneRuleForEveryValue) {
    struct Case {
        const char* value;
        long long limit;
    };
    const Case cases[] = {
        {nullptr, 10485760},        {"", 10485760},             {"many", 10485760},
        {"12x", 10485760},          {"0", 4096},                {"-1", 4096},
        {"100", 4096},              {"4096", 4096},             {" 65536 ", 65536},
        {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"99999999999999999999", 2147483647},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WireTrace::limitFrom(c.value), c.limit) << (c.value == nullptr ? "(none)" : c.value);
    }
}

std::vector<unsigned> writes;
int countingWrite(int fd, const void* buffer, unsigned count) {
    writes.push_back(count);
    return platform::defaultSystemCalls().files.write(fd, buffer, count);
}

TEST(WireTrace, ALongLineGoesToTheFileInOneWrite) {
    test::TestFolder folder("wire_trace_tests");
    const fs::path dir = folder.path();
    std::ofstream(dir / "kc_service.ini", std::ios::binary) << "[KC_COMM_TCP]\r\nWIRE TRACE=1\r\n";
    std::string record = "\x02KRN|" + std::string(20000, 'x') + "|\x03";
    {
        const std::string executable = (dir / "host.exe").string();
        WireTrace trace(executable, log::EventLog(executable));
        platform::SystemCalls calls = platform::systemCalls();
        calls.files.write = &countingWrite;
        platform::setSystemCalls(calls);
        writes.clear();
        trace.delivery(WireTrace::Direction::Send, record.data(), static_cast<int>(record.size()));
        platform::restoreSystemCalls();
    }
    std::string expectedLine = "\tsend\t<STX>KRN|" + std::string(20000, 'x') + "|<ETX>\r\n";
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], 12 + expectedLine.size());
    std::string text;
    for (const auto& file : fs::directory_iterator(dir)) {
        if (file.path().filename().string().rfind("kc_comm_tcp.trace.", 0) != 0) continue;
        std::ifstream in(file.path(), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(text.substr(12), expectedLine);
}

// The trace goes where LOG FILE NAME puts the logs: beside the executable
// without it, in the folder it names, absolute or relative.
TEST(WireTrace, FollowsLogFileNameIntoTheLogsFolder) {
    test::TestFolder folder("wire_trace_tests");
    const fs::path root = folder.path();
    struct Case {
        const char* label;
        std::string logFileName;  // empty: none configured
        fs::path expectedFolder;
    };
    const std::string sep(1, platform::pathSeparator);
    const Case cases[] = {
        {"none", "", root / "program"},
        {"absolute", (root / "ProgramData" / "Hotel").string(), root / "ProgramData"},
        {"relative", "logs" + sep + "Hotel", root / "program" / "logs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(root);
        fs::create_directories(root / "program" / "logs");
        fs::create_directories(root / "ProgramData");
        std::ofstream ini(root / "program" / "kc_service.ini", std::ios::binary);
        if (!c.logFileName.empty()) ini << "[TRACE]\r\nLOG FILE NAME=" << c.logFileName << "\r\n";
        ini << "[KC_COMM_TCP]\r\nWIRE TRACE=1\r\n";
        ini.close();
        const std::string executable = (root / "program" / "host.exe").string();
        {
            // As the connection makes it: beside the TCP module's own log.
            WireTrace trace(executable, log::EventLog(executable).companion("kc_comm_tcp"));
            trace.delivery(WireTrace::Direction::Receive, "\x02LS|\x03", 5);
        }
        std::vector<fs::path> traces;
        for (const auto& file : fs::recursive_directory_iterator(root)) {
            if (file.path().filename().string().rfind("kc_comm_tcp.trace.", 0) == 0) {
                traces.push_back(file.path().parent_path());
            }
        }
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_TRUE(fs::equivalent(traces[0], c.expectedFolder)) << traces[0];
    }
}

}  // namespace
}  // namespace kc::tcp
