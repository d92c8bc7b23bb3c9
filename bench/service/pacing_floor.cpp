#include "pacing_floor.h"

#include "bench_host.h"
#include "platform/platform.h"
#include "common/state_flag.h"
#include "process_stats.h"

namespace kc::bench {

namespace {
constexpr std::size_t kMaxSamples = 200000;
double msBetween(std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / 1e6; }
}  // namespace

void PacingFloor::start() {
    stopping_ = false;
    turnMs_.clear();
    flagQueryMs_.clear();
    turnMs_.reserve(kMaxSamples);
    flagQueryMs_.reserve(kMaxSamples);
    // Call stop between two starts: assigning to a std::thread that is still joinable terminates
    // the process.
    thread_ = std::thread([this] { run(); });
}

void PacingFloor::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void PacingFloor::run() {
    StateFlag flag;  // clear, like stopRequested while the module serves
    // Both vectors grow together, so one size check bounds both, and the reserved space is never
    // outgrown.
    while (!stopping_ && turnMs_.size() < kMaxSamples) {
        std::int64_t begin = nowNs();
        platform::sleepMs(1);
        flag.equals(1);
        std::int64_t query = nowNs();
        flag.isClear();
        std::int64_t queried = nowNs();
        flag.isClear();
        std::int64_t end = nowNs();
        turnMs_.push_back(msBetween(begin, end));
        flagQueryMs_.push_back(msBetween(query, queried));
    }
}

IdleFloor measureIdleFloor(int seconds) {
    constexpr int kFreqSleeps = 1000 / 10;
    constexpr int kReceiveWaitMs = 100;
    std::atomic<bool> stopping{false};
    std::atomic<long long> turns{0};
    std::int64_t cpuBefore = processCpuMicroseconds();
    std::int64_t wallBefore = nowNs();
    std::thread thread([&] {
        StateFlag flag;
        while (!stopping) {
            platform::sleepMs(1);
            for (int i = 0; i < kFreqSleeps; ++i) platform::sleepMs(1);
            flag.equals(1);
            flag.isClear();
            platform::sleepMs(kReceiveWaitMs);
            flag.isClear();
            flag.isClear();
            ++turns;
        }
    });
    platform::sleepMs(seconds * 1000);
    stopping = true;
    thread.join();
    std::int64_t cpu = processCpuMicroseconds() - cpuBefore;
    // Read after the join, so the window includes the last turn, which finishes even once stopping
    // is set.
    double wallSeconds = (nowNs() - wallBefore) / 1e9;
    IdleFloor floor;
    // For example, 50,000 microseconds of CPU time over 10 seconds give 0.5 percent.
    floor.cpuPercent = static_cast<double>(cpu) / 1e6 / wallSeconds * 100.0;
    floor.turnsPerSecond = static_cast<double>(turns.load()) / wallSeconds;
    return floor;
}

}  // namespace kc::bench
