// The re-check of a database that said it is unavailable, on simulated time
// driven turn by turn: asked again once 11000 ms have passed, not before,
// wherever the clock's reading stands (also across 2^31 and 2^32 ms).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "comm/comm_loader.h"
#include "common/state_flag.h"
#include "engine/dispatch.h"
#include "engine_context.h"
#include "engine/thread_state.h"
#include "fake_host.h"
#include "log/event_log.h"
#include "platform/platform.h"
#include "script_comm_client.h"
#include "simulated_time.h"

namespace {

// Log files that take every entry and keep nothing.
int discardOpen(const char*, bool) { return 1000; }
int discardWrite(int, const void*, unsigned count) { return static_cast<int>(count); }
std::int64_t discardSeek(int) { return 0; }
int discardClose(int) { return 0; }

class Recheck : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(Recheck, UnavailableDatabaseIsAskedAgainAfter11000Ms) {
    kc::test::SimulatedTime time(GetParam());
    kc::platform::SystemCalls calls = kc::platform::systemCalls();
    calls.files.openExclusive = discardOpen;
    calls.files.write = discardWrite;
    calls.files.seekEnd = discardSeek;
    calls.files.close = discardClose;
    kc::platform::setSystemCalls(calls);

    kc::test::ScriptCommClient client;
    kc::comm::CommLoader loader;
    ASSERT_EQ(loader.loadModule(client.path().c_str()), 0);
    kc::log::EventLog log("/nonexistent-kc-recheck/host.exe");
    kc::StateFlag stopRequested, threadStopped;
    std::atomic<std::uintptr_t> openArgument{0};
    kc::test::EngineContext engine(stopRequested, threadStopped, loader, openArgument, log);
    engine.parameters.freq = 0;
    kc::test::FakeDatabase db;
    db.queueCheckResults({0, 0}, 1);
    std::vector<std::int64_t> checkedAt;
    db.onCall([&](const kc::test::HostCall& call) {
        if (call.operation == "checkDatabase") checkedAt.push_back(kc::platform::clockMs());
    });
    engine.table->add(db.record(), kc::host::Id64{100, 0});
    auto state = std::make_unique<kc::engine::ProtocolThreadState>();
    state->linkInitPending = false;

    for (int turn = 0; turn < 100000 && checkedAt.size() < 4; ++turn) {
        kc::engine::dispatchTurn(*state, engine.context);
        time.advance(1);  // the thread's pause at the top of every turn
    }
    ASSERT_EQ(checkedAt.size(), 4u);
    // Two answers of 0, each followed by 11000 ms alone; then available,
    // and asked at every visit.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_GE(checkedAt[i] - checkedAt[i - 1], kc::engine::kRecheckIntervalMs) << i;
        EXPECT_LE(checkedAt[i] - checkedAt[i - 1], kc::engine::kRecheckIntervalMs + 5) << i;
    }
    EXPECT_LE(checkedAt[3] - checkedAt[2], 5);
    EXPECT_EQ(db.countOf("fetchRequest"), 2u);
}

INSTANTIATE_TEST_SUITE_P(Readings, Recheck,
                         ::testing::Values(std::int64_t{1000}, (std::int64_t{1} << 31) - 15000,
                                           (std::int64_t{1} << 32) - 15000));

}  // namespace
