// The CommLoader against the real test communication modules: what it
// resolves, what it calls, what it logs, and that it never calls into a
// module it has released.
#include "comm/comm_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log/event_log.h"
#include "log/messages.h"
#include "log_capture.h"
#include "platform/platform.h"
#include "script_comm_client.h"
#include "test_paths.h"
#include "wait.h"

namespace {

using kc::comm::CommLoader;
using kc::test::CommCall;
using kc::test::LogCapture;
using kc::test::LogEntry;
using kc::test::ScriptCommClient;
namespace text = kc::text;

void expectEntry(const LogEntry& entry, int level, const char* message, const char* detail,
                 const std::string& address) {
    EXPECT_EQ(entry.name, text::kCommLoaderChannelName.c_str());
    EXPECT_EQ(entry.address, address);
    EXPECT_EQ(entry.level, level);
    EXPECT_EQ(entry.message, message);
    EXPECT_EQ(entry.hasDetail, detail != nullptr);
    if (detail != nullptr) {
        EXPECT_EQ(entry.detail, detail);
    }
}

TEST(CommLoader, LoadsResolvesCallsWithTheHandleAndUnloads) {
    ScriptCommClient client;
    ASSERT_TRUE(client.loaded());
    LogCapture log;
    CommLoader loader;
    EXPECT_FALSE(loader.isLoaded());

    ASSERT_EQ(loader.loadModule(client.path().c_str()), 0);
    EXPECT_TRUE(loader.isLoaded());
    EXPECT_EQ(std::string(loader.path()), client.path());
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    expectEntry(entries[0], kc::log::LogInfo, text::kDllLoaded, nullptr, client.path());

    auto calls = client.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "commCreate");
    CommHandle handle = calls[0].handle;
    EXPECT_NE(handle, 0u);

    client.scriptOpen({7}, 0);
    client.scriptCheck({}, 3);
    client.deliver("abc");
    char buffer[16];
    EXPECT_EQ(loader.commOpen(4242), 7);
    EXPECT_EQ(loader.commOpen(4242), 0);
    EXPECT_EQ(loader.commSetParameter("TCP/IP PORT", "5000"), 0);
    EXPECT_EQ(loader.commSend("\x02LA|\x03", 5), 5);
    EXPECT_EQ(loader.commReceive(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(loader.commCheck(-1), 3);
    log.clear();
    client.clearCalls();

    loader.unloadModule();
    EXPECT_FALSE(loader.isLoaded());
    EXPECT_EQ(std::string(loader.path()), client.path());  // the path stays
    entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    expectEntry(entries[0], kc::log::LogInfo, text::kDllReleased, nullptr, client.path());
    calls = client.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "commClose");
    EXPECT_EQ(calls[1].name, "commDelete");
    EXPECT_EQ(calls[0].handle, handle);
    EXPECT_EQ(calls[1].handle, handle);
}

TEST(CommLoader, GuardedCallsPassTheHandleFirstAndTheArgumentsUnchanged) {
    ScriptCommClient client;
    CommLoader loader;
    ASSERT_EQ(loader.loadModule(client.path().c_str()), 0);
    CommHandle handle = client.calls().at(0).handle;
    client.clearCalls();

    const std::string record("\x02KR|R\0M|\x03", 10);  // a NUL inside is sent as it is
    char buffer[64];
    std::uintptr_t bigOpenArgument = static_cast<std::uintptr_t>(0xFEDCBA98u);
    loader.commOpen(bigOpenArgument);
    loader.commSend(record.data(), static_cast<std::int32_t>(record.size()));
    loader.commSetParameter("ABORTIVE CLOSE", "0");
    loader.commReceive(buffer, sizeof buffer);
    loader.commCheck(1);
    loader.commClose();

    auto calls = client.calls();
    ASSERT_EQ(calls.size(), 6u);
    for (const CommCall& call : calls) EXPECT_EQ(call.handle, handle) << call.name;
    EXPECT_EQ(calls[0].name, "commOpen");
    EXPECT_EQ(static_cast<std::uintptr_t>(calls[0].number(0)), bigOpenArgument);
    EXPECT_EQ(calls[1].name, "commSend");
    EXPECT_EQ(calls[1].args.at(0), record);
    EXPECT_EQ(calls[1].number(1), 10);
    EXPECT_EQ(calls[2].name, "commSetParameter");
    EXPECT_EQ(calls[2].args, (std::vector<std::string>{"ABORTIVE CLOSE", "0"}));
    EXPECT_EQ(calls[3].name, "commReceive");
    EXPECT_EQ(calls[3].number(0), 64);
    EXPECT_EQ(calls[4].name, "commCheck");
    EXPECT_EQ(calls[4].number(0), 1);
    EXPECT_EQ(calls[5].name, "commClose");
}

TEST(CommLoader, SecondLoadReturnsOneLogsNothingAndKeepsTheFirstModule) {
    ScriptCommClient first;
    ScriptCommClient other("kc_script_comm_nocheck");
    CommLoader loader;
    ASSERT_EQ(loader.loadModule(first.path().c_str()), 0);
    first.clearCalls();
    LogCapture log;

    EXPECT_EQ(loader.loadModule(other.path().c_str()), 1);
    EXPECT_EQ(loader.loadModule(first.path().c_str()), 1);
    EXPECT_TRUE(log.entries().empty());
    EXPECT_TRUE(first.calls().empty());
    EXPECT_TRUE(other.calls().empty());
    EXPECT_EQ(std::string(loader.path()), first.path());

    first.scriptCheck({}, 9);
    EXPECT_EQ(loader.commCheck(1), 9);  // still the first module
    EXPECT_EQ(first.countOf("commCheck"), 1u);
}

TEST(CommLoader, UnloadablePathFailsWithOneErrorEntryAndNoRelease) {
    LogCapture log;
    CommLoader loader;
    std::string path = kc::test::binaryDirectory() + "no_such_comm_module.bin";

    EXPECT_EQ(loader.loadModule(path.c_str()), -1);
    EXPECT_FALSE(loader.isLoaded());
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    expectEntry(entries[0], kc::log::LogError, text::kDllLoadFailed, nullptr, path);

    // A later load of a good module still works.
    ScriptCommClient client;
    EXPECT_EQ(loader.loadModule(client.path().c_str()), 0);
}

struct FailedLoadCase {
    const char* variant;
    int result;
    const char* detail;
    std::vector<std::string> calls;  // what the module received, in order
    bool deleteWithZero;
};

void PrintTo(const FailedLoadCase& c, std::ostream* os) { *os << c.variant; }

class CommLoaderFailedLoad : public ::testing::TestWithParam<FailedLoadCase> {};

TEST_P(CommLoaderFailedLoad, LogsFailureThenReleaseAndLeavesNothingLoaded) {
    const FailedLoadCase& c = GetParam();
    ScriptCommClient client(c.variant);
    ASSERT_TRUE(client.loaded());
    LogCapture log;
    CommLoader loader;

    EXPECT_EQ(loader.loadModule(client.path().c_str()), c.result);
    EXPECT_FALSE(loader.isLoaded());
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    expectEntry(entries[0], kc::log::LogError, text::kDllLoadFailed, c.detail, client.path());
    expectEntry(entries[1], kc::log::LogInfo, text::kDllReleased, nullptr, client.path());
    EXPECT_EQ(client.names(), c.calls);
    if (c.deleteWithZero) {
        auto calls = client.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().name, "commDelete");
        EXPECT_EQ(calls.back().handle, 0u);
    }

    // Nothing reaches the module afterwards.
    client.clearCalls();
    log.clear();
    char buffer[8];
    EXPECT_EQ(loader.commOpen(1), -1);
    EXPECT_EQ(loader.commSend("x", 1), -1);
    EXPECT_EQ(loader.commReceive(buffer, sizeof buffer), -1);
    EXPECT_EQ(loader.commSetParameter("TIMEOUT", "10"), -1);
    EXPECT_EQ(loader.commCheck(1), 0);
    loader.commClose();
    loader.unloadModule();
    EXPECT_TRUE(client.calls().empty());
    EXPECT_TRUE(log.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Variants, CommLoaderFailedLoad,
    ::testing::Values(
        // commSend missing: commReceive is never looked up; commDelete gets 0.
        FailedLoadCase{"kc_script_comm_nosend", -2, text::kDllInvalid, {"commDelete"}, true},
        // commCreate missing: commDelete is not even looked up.
        FailedLoadCase{"kc_script_comm_nocreate", -2, text::kDllInvalid, {}, false},
        // commCreate gives 0: no commClose, commDelete with 0.
        FailedLoadCase{"kc_script_comm_create0", -3, text::kDllNoMemory,
                       {"commCreate", "commDelete"}, true}),
    [](const ::testing::TestParamInfo<FailedLoadCase>& info) {
        return std::string(info.param.variant);
    });

TEST(CommLoader, ModuleWithoutCommCheckLoadsAndCountsAsConnected) {
    ScriptCommClient client("kc_script_comm_nocheck");
    CommLoader loader;
    ASSERT_EQ(loader.loadModule(client.path().c_str()), 0);
    EXPECT_TRUE(loader.isLoaded());
    EXPECT_EQ(loader.commCheck(1), 0);
    EXPECT_EQ(loader.commCheck(-1), 0);
    client.scriptOpen({}, 5);
    EXPECT_EQ(loader.commOpen(0), 5);  // the rest of the module is in use
    EXPECT_EQ(client.names(), (std::vector<std::string>{"commCreate", "commOpen"}));
}

struct GuardedCall {
    const char* name;
    std::function<std::int32_t(CommLoader&)> call;
    std::int32_t fallback;
};

const std::vector<GuardedCall>& guardedCalls() {
    static char buffer[32];
    static const std::vector<GuardedCall> calls = {
        {"commOpen", [](CommLoader& l) { return l.commOpen(1); }, -1},
        {"commSend", [](CommLoader& l) { return l.commSend("\x02LE|\x03", 5); }, -1},
        {"commReceive", [](CommLoader& l) { return l.commReceive(buffer, sizeof buffer); }, -1},
        {"commSetParameter", [](CommLoader& l) { return l.commSetParameter("TIMEOUT", "-100"); },
         -1},
        {"commCheck", [](CommLoader& l) { return l.commCheck(-1); }, 0},
        {"commClose", [](CommLoader& l) { l.commClose(); return 0; }, 0},
    };
    return calls;
}

TEST(CommLoader, EveryGuardedCallAfterUnloadGivesItsDefaultAndCallsNothing) {
    ScriptCommClient client;
    client.scriptOpen({}, 11);
    client.scriptCheck({}, 12);
    client.deliver("x");
    LogCapture log;
    CommLoader loader;
    for (int round = 0; round < 2; ++round) {  // before any load, and after an unload
        if (round == 1) {
            ASSERT_EQ(loader.loadModule(client.path().c_str()), 0);
            loader.unloadModule();
        }
        client.clearCalls();
        log.clear();
        for (const GuardedCall& c : guardedCalls()) {
            EXPECT_EQ(c.call(loader), c.fallback) << c.name << " round " << round;
        }
        loader.unloadModule();  // nothing loaded: no entry, no call
        EXPECT_TRUE(client.calls().empty()) << "round " << round;
        EXPECT_TRUE(log.entries().empty()) << "round " << round;
    }
}

struct ReceiveCountCase {
    std::int32_t size;
    std::int32_t claimed;
    std::int32_t expected;
};

TEST(CommLoader, ReceiveCountBeyondTheBufferIsAnError) {
    const ReceiveCountCase cases[] = {
        {16384, 16385, -1}, {16, 17, -1},   {16, INT32_MAX, -1}, {0, 1, -1},
        {16, 16, 16},       {16, 0, 0},     {16, -7, -7},
    };
    ScriptCommClient client;
    CommLoader loader;
    ASSERT_EQ(loader.loadModule(client.path().c_str()), 0);
    std::vector<char> buffer(16384);
    for (const ReceiveCountCase& c : cases) {
        client.deliverResult(c.claimed);
        EXPECT_EQ(loader.commReceive(buffer.data(), c.size), c.expected)
            << "size " << c.size << " claimed " << c.claimed;
    }
}

TEST(CommLoader, PathIsCutAt1024Characters) {
    CommLoader loader;
    std::string longPath(1500, 'p');
    EXPECT_EQ(loader.loadModule(longPath.c_str()), -1);
    EXPECT_EQ(std::string(loader.path()), longPath.substr(0, 1024));
}

// A commReceive that waits inside the module holds the loader's lock, so a
// commCheck from another thread returns only after it.
TEST(CommLoader, BlockingReceiveHoldsOffCallsFromOtherThreads) {
    ScriptCommClient client;
    CommLoader loader;
    ASSERT_EQ(loader.loadModule(client.path().c_str()), 0);
    const int blockMs = 250;
    client.blockReceive(blockMs);

    std::int64_t started = kc::platform::clockMs();
    std::thread receiver([&] {
        char buffer[16];
        loader.commReceive(buffer, sizeof buffer);
    });
    ASSERT_TRUE(client.waitForCalls("commReceive", 1));
    loader.commCheck(-1);
    std::int64_t finished = kc::platform::clockMs();
    receiver.join();
    EXPECT_GE(finished - started, blockMs);
    EXPECT_EQ(client.names().back(), "commCheck");
}

// Host threads ask for the connection (commCheck, loadModule of a running
// instance) while the protocol thread uses and releases the module. Every
// call must reach a live handle and every handle must be deleted once.
TEST(CommLoader, ConcurrentLoadsChecksAndUnloadsNeverReachAReleasedHandle) {
    ScriptCommClient client;
    CommLoader loader;
    std::atomic<bool> done{false};
    std::atomic<int> badLoadResults{0};

    std::thread host([&] {
        while (!done.load()) {
            int result = loader.loadModule(client.path().c_str());
            if (result != 0 && result != 1) ++badLoadResults;
            loader.commCheck(-1);
            (void)loader.isLoaded();
        }
    });
    char buffer[16];
    for (int i = 0; i < 200; ++i) {
        loader.loadModule(client.path().c_str());
        loader.commReceive(buffer, sizeof buffer);
        loader.commSend("\x02LA|\x03", 5);
        loader.unloadModule();
    }
    done = true;
    host.join();
    loader.unloadModule();
    EXPECT_EQ(badLoadResults.load(), 0);

    std::set<CommHandle> live;
    std::map<CommHandle, int> deletes;
    for (const CommCall& call : client.calls()) {
        if (call.name == "commCreate") {
            EXPECT_TRUE(live.insert(call.handle).second);
        } else if (call.name == "commDelete") {
            EXPECT_EQ(live.erase(call.handle), 1u) << "commDelete of a handle not live";
            ++deletes[call.handle];
        } else {
            EXPECT_EQ(live.count(call.handle), 1u) << call.name << " on a released handle";
        }
    }
    EXPECT_TRUE(live.empty());
    for (const auto& d : deletes) EXPECT_EQ(d.second, 1);
}

}  // namespace
