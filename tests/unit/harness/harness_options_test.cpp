/*
 * Checks how a list of arguments becomes a Command: a run with its options and the parameters
 * meant for the module, one of the informational kinds, or a usage error with its text. The tests
 * go through one helper that supplies a fixed directory, so the default library paths can be
 * predicted. Parameter lists are compared whole, so a change in their order fails a test just as a
 * changed value does.
 */
#include "harness/harness_options.h"

#include <gtest/gtest.h>

namespace kc::harness {
namespace {

// The expected paths are made by plain joining, so the slash at the end is needed.
const std::string kDir = "/opt/kc/bin/";

Command parse(std::vector<std::string> args) { return parseCommandLine(args, kDir); }

TEST(HarnessOptions, DefaultsDeliverTheConnectionAndTimeLimits) {
    // A request file by an absolute POSIX path is no option on any system.
    Command c = parse({"--port", "5000", "/srv/requests.txt"});
    ASSERT_EQ(c.kind, CommandKind::Run) << c.error;
    EXPECT_EQ(c.options.requestFile, "/srv/requests.txt");
    EXPECT_EQ(c.options.modulePath, kDir + libraryFileName("kc_protocol"));
    EXPECT_EQ(c.options.databases, 1);
    EXPECT_FALSE(c.options.json);
    // Only the port was given, so the other entries are defaults.
    ParameterList expected = {
        {"COMM DLL", kDir + libraryFileName("kc_comm_tcp")},
        {"TCP/IP SERVER", "127.0.0.1"},
        {"TCP/IP PORT", "5000"},
        {"TIMEOUT", "3"},
        {"TIMEOUT KR", "3"},
        {"FREQ", "0"},
    };
    EXPECT_EQ(c.options.parameters, expected);
}

TEST(HarnessOptions, NamedOptionsAndPassThroughParameters) {
    // There is no --port here: the parameter "tcp/ip port" takes its place although its case
    // differs. Values are given both after a blank and after "=".
    Command c = parse({"--json", "--databases=3", "--module", "/x/proto.dll", "--server",
                       "10.0.0.5", "--param", "tcp/ip port=6001", "--timeout-kr", "0",
                       "--retry=1", "--freq", "250", "--param", "ABORTIVE CLOSE=1",
                       "--comm-dll", "C:\\kc\\comm.dll", "--timeout-s", "30", "--param",
                       "FREQ=500", "file.txt"});
    ASSERT_EQ(c.kind, CommandKind::Run) << c.error;
    EXPECT_TRUE(c.options.json);
    EXPECT_EQ(c.options.databases, 3);
    EXPECT_EQ(c.options.timeoutSeconds, 30);
    EXPECT_EQ(c.options.modulePath, "/x/proto.dll");
    // --param replaces a named option's value in place, and otherwise adds
    // the parameter under the name as written.
    ParameterList expected = {
        {"COMM DLL", "C:\\kc\\comm.dll"},
        {"TCP/IP SERVER", "10.0.0.5"},
        {"TIMEOUT KR", "0"},
        {"RETRY", "1"},
        {"FREQ", "500"},
        {"TIMEOUT", "3"},
        {"tcp/ip port", "6001"},
        {"ABORTIVE CLOSE", "1"},
    };
    // TIMEOUT was not named, so its default follows the named options here, while in the test
    // above it stands before TIMEOUT KR and FREQ. FREQ keeps its place with 500 in place of 250.
    EXPECT_EQ(c.options.parameters, expected);
}

TEST(HarnessOptions, HelpAndVersion) {
    EXPECT_EQ(parse({"--help"}).kind, CommandKind::Help);
    // Without --version these arguments would make a complete run, so this shows that it takes
    // precedence.
    EXPECT_EQ(parse({"--port", "1", "x", "--version"}).kind, CommandKind::Version);
    // Needs neither a port nor a request file.
    EXPECT_EQ(parse({"--print-log-paths"}).kind, CommandKind::PrintLogPaths);
}

TEST(HarnessOptions, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The limits are tried one step outside: 33 databases against 32, 256 characters in a value
    // against 255, 81 in a name against 80, and 0 where 1 is the least. A lone --port also lacks a
    // request file, but the missing value is what gets reported.
    const Case cases[] = {
        {{"--port", "5000"}, "no request file given"},
        {{"a.txt"}, "--port is required (the keycard system's TCP port)"},
        {{"--port", "5000", "a.txt", "b.txt"}, "more than one request file given: b.txt"},
        {{"--port", "0", "a.txt"}, "--port: Value 0 not in range 1 to 65535"},
        {{"--port", "50x", "a.txt"}, "--port: Value 50x not in range 1 to 65535"},
        {{"--port"}, "--port: 1 required N:INT in [1 - 65535] missing"},
        {{"--port", "1", "--retry", "", "a.txt"}, "--retry: needs a value"},
        {{"--port", "1", "--databases", "33", "a.txt"}, "--databases: Value 33 not in range 1 to 32"},
        {{"--port", "1", "--timeout-s", "0", "a.txt"}, "--timeout-s: Value 0 not in range 1 to 86400"},
        {{"--port", "1", "--param", "NOVALUE", "a.txt"}, "--param: expected NAME=VALUE"},
        {{"--port", "1", "--param", "=5", "a.txt"}, "--param: expected NAME=VALUE"},
        {{"--port", "1", "--verbose", "a.txt"}, "The following argument was not expected: --verbose"},
        {{"--port", "1", "--server", "", "a.txt"}, "--server: needs a value"},
        {{"--port", "1", "--param", "X=" + std::string(256, 'v'), "a.txt"},
         "value of \"X\" is longer than 255 characters"},
        {{"--port", "1", "--param", std::string(81, 'N') + "=1", "a.txt"},
         "parameter name longer than 80 characters: " + std::string(81, 'N')},
    };
    for (const Case& c : cases) {
        Command command = parse(c.args);
        EXPECT_EQ(command.kind, CommandKind::UsageError) << c.error;
        // The whole message is compared, so a change of wording in the parser has to be made here
        // too.
        EXPECT_EQ(command.error, c.error);
    }
}

}  // namespace
}  // namespace kc::harness
