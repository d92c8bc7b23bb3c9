// The table of system calls behind the platform interface, and the
// simulated time the tests build on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "simulated_time.h"
#include "wait.h"

namespace {

using kc::platform::SystemCalls;

std::int64_t fixedClock() { return 123456789012LL; }
kc::platform::LocalTime fixedTime() { return {2030, 7, 1, 4, 5, 6}; }
std::uintptr_t refusedThread(kc::platform::ThreadEntry, void*) { return 0; }
int refusedOpenRead(const char*) { return -1; }
std::string elsewhere() { return "/elsewhere/host.exe"; }
long otherProcess() { return 4242; }

TEST(SystemCalls, DefaultsAreTheTableInForce) {
    SystemCalls now = kc::platform::systemCalls();
    const SystemCalls& system = kc::platform::defaultSystemCalls();
    EXPECT_EQ(now.clockMs, system.clockMs);
    EXPECT_EQ(now.localTime, system.localTime);
    EXPECT_EQ(now.sleepMs, system.sleepMs);
    EXPECT_EQ(now.startThread, system.startThread);
    EXPECT_EQ(now.files.openExclusive, system.files.openExclusive);
    EXPECT_EQ(now.files.close, system.files.close);
}

// The tests that restore the system's own calls put the table of this test
// process back afterwards (process_log_folder.h).
class SystemCallsRestored : public ::testing::Test {
protected:
    ~SystemCallsRestored() override { kc::platform::setSystemCalls(saved_); }
    const SystemCalls saved_ = kc::platform::systemCalls();
};

TEST_F(SystemCallsRestored, ReplacedSlotsServeTheInterfaceUntilRestored) {
    SystemCalls calls = kc::platform::systemCalls();
    calls.clockMs = &fixedClock;
    calls.localTime = &fixedTime;
    calls.startThread = &refusedThread;
    calls.files.openRead = &refusedOpenRead;
    calls.executablePath = &elsewhere;
    calls.processId = &otherProcess;
    kc::platform::setSystemCalls(calls);

    EXPECT_EQ(kc::platform::clockMs(), 123456789012LL);
    EXPECT_EQ(kc::platform::localTime().year, 2030);
    EXPECT_EQ(kc::platform::startThread([](void*) {}, nullptr), 0u);
    EXPECT_EQ(kc::platform::fileOps().openRead("anything"), -1);
    EXPECT_EQ(kc::platform::fileOps().close, kc::platform::defaultSystemCalls().files.close);
    EXPECT_EQ(kc::platform::executablePath(), "/elsewhere/host.exe");
    EXPECT_EQ(kc::platform::processId(), 4242);

    kc::platform::restoreSystemCalls();
    EXPECT_EQ(kc::platform::executablePath(), kc::platform::defaultSystemCalls().executablePath());
    EXPECT_EQ(kc::platform::processId(), kc::platform::defaultSystemCalls().processId());
    EXPECT_LT(kc::platform::clockMs(), 123456789012LL);
    EXPECT_EQ(kc::platform::systemCalls().startThread, kc::platform::defaultSystemCalls().startThread);
    EXPECT_EQ(kc::platform::fileOps().openRead, kc::platform::defaultSystemCalls().files.openRead);
}

TEST_F(SystemCallsRestored, NullSlotsMeanTheSystemsOwn) {
    SystemCalls none{};
    kc::platform::setSystemCalls(none);
    SystemCalls now = kc::platform::systemCalls();
    EXPECT_EQ(now.clockMs, kc::platform::defaultSystemCalls().clockMs);
    EXPECT_EQ(now.sleepMs, kc::platform::defaultSystemCalls().sleepMs);
    EXPECT_EQ(now.files.write, kc::platform::defaultSystemCalls().files.write);
    kc::platform::restoreSystemCalls();
}

std::vector<int> seenPauses;
void notingSleep(int milliseconds) { seenPauses.push_back(milliseconds); }

TEST_F(SystemCallsRestored, ANegativePauseReachesTheSleepAsZero) {
    seenPauses.clear();
    SystemCalls calls = kc::platform::systemCalls();
    calls.sleepMs = &notingSleep;
    kc::platform::setSystemCalls(calls);
    kc::platform::sleepMs(-5);
    kc::platform::sleepMs(7);
    kc::platform::restoreSystemCalls();
    EXPECT_EQ(seenPauses, (std::vector<int>{0, 7}));
}

TEST(SystemCalls, TheSystemClockIsMonotonic) {
    std::int64_t before = kc::platform::clockMs();
    kc::platform::sleepMs(20);
    std::int64_t after = kc::platform::clockMs();
    EXPECT_GE(after - before, 15);
    EXPECT_LT(after - before, 20000);
}

// The reading is the whole milliseconds passed, never rounded up, so two
// readings differ by at least the whole milliseconds between them. Checked
// over a whole second of readings (every phase of the clock's sub-second
// part): a reading that rounded up in part of every second made intervals
// that began then one millisecond short (a 500 ms wait looked like 499 ms).
TEST(SystemCalls, TheSystemClockNeverShortensAnInterval) {
    using namespace std::chrono;
    struct Sample {
        steady_clock::time_point before;
        std::int64_t reading;
        steady_clock::time_point after;
    };
    // A reading about every 20 us for a little more than a second.
    std::vector<Sample> samples;
    const steady_clock::time_point end = steady_clock::now() + milliseconds(1010);
    for (;;) {
        Sample sample;
        sample.before = steady_clock::now();
        sample.reading = kc::platform::clockMs();
        sample.after = steady_clock::now();
        samples.push_back(sample);
        if (sample.after >= end) break;
        while (steady_clock::now() - sample.after < microseconds(20)) {
        }
    }
    long shortIntervals = 0;
    for (std::size_t step : {std::size_t{1}, std::size_t{37}, std::size_t{1000}}) {
        for (std::size_t i = step; i < samples.size(); ++i) {
            const Sample& from = samples[i - step];
            const Sample& to = samples[i];
            // The clock was read no less than this long after the earlier reading.
            auto atLeast = duration_cast<milliseconds>(to.before - from.after).count();
            if (to.reading - from.reading < atLeast) ++shortIntervals;
        }
    }
    EXPECT_EQ(shortIntervals, 0) << samples.size() << " readings";
}

TEST(SystemCalls, AStartedThreadRunsItsEntryWithItsArgument) {
    std::atomic<int> ran{0};
    std::uintptr_t mark = kc::platform::startThread(
        [](void* argument) { static_cast<std::atomic<int>*>(argument)->store(42); }, &ran);
    ASSERT_NE(mark, 0u);
    EXPECT_TRUE(kc::test::waitUntil([&] { return ran.load() == 42; }));
}

TEST(SimulatedTime, SleepsAdvanceTheClockAtOnceAndAreNoted) {
    std::int64_t realBefore = kc::test::realMs();
    {
        kc::test::SimulatedTime time(1000);
        EXPECT_EQ(kc::platform::clockMs(), 1000);
        kc::platform::sleepMs(100);
        kc::platform::sleepMs(60000);
        kc::platform::sleepMs(-3);
        EXPECT_EQ(kc::platform::clockMs(), 61100);
        EXPECT_EQ(time.pauses(), (std::vector<int>{100, 60000, 0}));
        EXPECT_EQ(time.pausesOf(100), 1u);
        EXPECT_EQ(time.sleptMs(), 60100);
        time.advance(5);
        EXPECT_EQ(time.now(), 61105);
        EXPECT_EQ(time.pauseCount(), 3u);
        time.forgetPauses();
        EXPECT_TRUE(time.pauses().empty());
    }
    EXPECT_LT(kc::test::realMs() - realBefore, 30000);
    EXPECT_EQ(kc::platform::systemCalls().clockMs, kc::platform::defaultSystemCalls().clockMs);
    EXPECT_EQ(kc::platform::systemCalls().sleepMs, kc::platform::defaultSystemCalls().sleepMs);
}

TEST(SimulatedTime, EndingRestoresEverySlotReplacedMeanwhile) {
    {
        kc::test::SimulatedTime time;
        SystemCalls calls = kc::platform::systemCalls();
        calls.localTime = &fixedTime;
        kc::platform::setSystemCalls(calls);
    }
    EXPECT_EQ(kc::platform::systemCalls().localTime, kc::platform::defaultSystemCalls().localTime);
}

// A poll of short pauses (protoStop's wait) may fill the kept list while
// the thread it waits for still pauses: those pauses are counted too.
TEST(SimulatedTime, PausesOfCountsThePausesBeyondTheKeptOnes) {
    kc::test::SimulatedTime time;
    for (std::size_t i = 0; i < kc::test::SimulatedTime::kKeptPauses; ++i) kc::platform::sleepMs(1);
    kc::platform::sleepMs(100);
    EXPECT_EQ(time.pausesOf(100), 1u);
    EXPECT_EQ(time.pausesOf(1), kc::test::SimulatedTime::kKeptPauses);
    EXPECT_EQ(time.pauses().size(), kc::test::SimulatedTime::kKeptPauses);
}

}  // namespace
