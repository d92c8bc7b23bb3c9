// The scriptable test communication module itself, through its client: the
// later suites rely on these behaviours of the script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/comm_loader.h"
#include "platform/platform.h"
#include "script_comm_client.h"

namespace {

using kc::comm::CommLoader;
using kc::test::ScriptCommClient;

class ScriptComm : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(client.loaded());
        ASSERT_EQ(loader.loadModule(client.path().c_str()), 0);
        client.clearCalls();
    }
    std::string receive(std::int32_t size, std::int32_t* result = nullptr) {
        std::vector<char> buffer(static_cast<std::size_t>(size) + 1);
        std::int32_t n = loader.commReceive(buffer.data(), size);
        if (result) *result = n;
        return std::string(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    }

    ScriptCommClient client;
    CommLoader loader;
};

TEST_F(ScriptComm, ReceiveItemsComeOneACallAndLargeOnesInBufferSizedParts) {
    client.deliver("abcdefgh");
    client.deliverNothing();
    client.deliverResult(-4);
    client.deliver("z");
    EXPECT_EQ(client.pendingReceives(), 4u);
    EXPECT_EQ(receive(3), "abc");
    EXPECT_EQ(receive(3), "def");
    EXPECT_EQ(receive(16), "gh");
    std::int32_t result = 99;
    receive(16, &result);
    EXPECT_EQ(result, 0);
    receive(16, &result);
    EXPECT_EQ(result, -4);
    EXPECT_EQ(receive(16), "z");
    receive(16, &result);  // empty queue
    EXPECT_EQ(result, 0);
    EXPECT_EQ(client.countOf("commReceive"), 7u);
    EXPECT_EQ(client.calls().at(0).number(0), 3);
}

TEST_F(ScriptComm, DelayedItemIsNotDueBeforeItsTime) {
    const int delayMs = 100;
    client.deliver("late", delayMs);
    std::int64_t started = kc::platform::clockMs();
    std::string got;
    while (got.empty()) got = receive(16);
    EXPECT_GE(kc::platform::clockMs() - started, delayMs);
    EXPECT_EQ(got, "late");
    EXPECT_GT(client.countOf("commReceive"), 1u);
}

TEST_F(ScriptComm, OpenAndCheckAnswerFromTheirQueuesThenSteadily) {
    client.scriptOpen({-1, -1}, 0);
    client.scriptCheck({0, 5}, 1);
    std::vector<std::int32_t> opens, checks;
    for (int i = 0; i < 4; ++i) {
        opens.push_back(loader.commOpen(static_cast<std::uintptr_t>(i)));
        checks.push_back(loader.commCheck(i % 2 ? -1 : 1));
    }
    EXPECT_EQ(opens, (std::vector<std::int32_t>{-1, -1, 0, 0}));
    EXPECT_EQ(checks, (std::vector<std::int32_t>{0, 5, 1, 1}));
    auto calls = client.calls();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[2].name, "commOpen");
    EXPECT_EQ(calls[2].number(0), 1);
    EXPECT_EQ(calls[3].name, "commCheck");
    EXPECT_EQ(calls[3].number(0), -1);
}

TEST_F(ScriptComm, SendsAndParametersAreReadBackAndResetForgetsEverything) {
    loader.commSetParameter("TIMEOUT", "10");
    loader.commSend("\x02LA|\x03", 5);
    loader.commSend("\x02LE|\x03", 5);
    EXPECT_TRUE(client.waitForSends(2, 1000));
    EXPECT_EQ(client.sends(), (std::vector<std::string>{"\x02LA|\x03", "\x02LE|\x03"}));
    using Parameters = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(client.parameters(), (Parameters{{"TIMEOUT", "10"}}));

    client.scriptOpen({}, 3);
    client.deliver("x");
    client.reset();
    EXPECT_TRUE(client.calls().empty());
    EXPECT_EQ(client.pendingReceives(), 0u);
    EXPECT_EQ(loader.commOpen(0), 0);
}

}  // namespace
