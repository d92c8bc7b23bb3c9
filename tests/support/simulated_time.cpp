#include "simulated_time.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace kc::test {

namespace {

// One simulated clock for the process: the system-call table has one slot.
std::atomic<std::int64_t> nowMs{0};
std::mutex pausesMutex;
std::vector<int> kept;
// Every pause by its length, kept or not: a thread that polls with short
// pauses (protoStop's wait for the thread) may fill the kept list while the
// thread it waits for still pauses.
std::map<int, std::size_t> byLength;
std::size_t counted = 0;
std::int64_t slept = 0;
constexpr unsigned kPausesPerYield = 64;
std::atomic<unsigned> yieldCount{0};

std::int64_t readClock() { return nowMs.load(); }

void simulatedSleep(int milliseconds) {
    {
        std::lock_guard<std::mutex> guard(pausesMutex);
        if (kept.size() < SimulatedTime::kKeptPauses) kept.push_back(milliseconds);
        ++byLength[milliseconds];
        ++counted;
        slept += milliseconds;
    }
    nowMs += milliseconds;
    // A thread that loops on sleeps lets the others run now and then, as a
    // real pause does. Not at every pause: on a busy machine each yield can
    // cost a whole time slice, and a thread that sleeps a thousand times a
    // simulated second would then take minutes of real time for what a quiet
    // machine does in milliseconds.
    if (++yieldCount % kPausesPerYield == 0) std::this_thread::yield();
}

}  // namespace

SimulatedTime::SimulatedTime(std::int64_t startMs) : saved_(platform::systemCalls()) {
    nowMs = startMs;
    forgetPauses();
    platform::SystemCalls calls = saved_;
    calls.clockMs = &readClock;
    calls.sleepMs = &simulatedSleep;
    platform::setSystemCalls(calls);
}

SimulatedTime::~SimulatedTime() { platform::setSystemCalls(saved_); }

std::int64_t SimulatedTime::now() const { return nowMs.load(); }
void SimulatedTime::advance(std::int64_t milliseconds) { nowMs += milliseconds; }

std::vector<int> SimulatedTime::pauses() const {
    std::lock_guard<std::mutex> guard(pausesMutex);
    return kept;
}

std::size_t SimulatedTime::pauseCount() const {
    std::lock_guard<std::mutex> guard(pausesMutex);
    return counted;
}

std::int64_t SimulatedTime::sleptMs() const {
    std::lock_guard<std::mutex> guard(pausesMutex);
    return slept;
}

std::size_t SimulatedTime::pausesOf(int milliseconds) const {
    std::lock_guard<std::mutex> guard(pausesMutex);
    auto found = byLength.find(milliseconds);
    return found == byLength.end() ? 0 : found->second;
}

void SimulatedTime::forgetPauses() {
    std::lock_guard<std::mutex> guard(pausesMutex);
    kept.clear();
    byLength.clear();
    counted = 0;
    slept = 0;
}

}  // namespace kc::test
