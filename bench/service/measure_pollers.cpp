// Host threads that poll: how long protoStop, protoStart, protoAddDatabase
// and protoIsConnected keep the host's thread while 0, 1, 4 or 16 other host
// threads call protoIsConnected and protoIsRunning without pause (a status
// display, a watchdog). The pollers run across every start and stop of the
// instance, so each call meets them in every part of its turn; their own
// protoIsConnected calls are timed too.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "measures.h"
#include "platform/platform.h"
#include "report.h"
#include "sample_stats.h"

namespace kc::bench {

namespace {

// A registered database takes one of the instance's 32 places.
constexpr int kMostCycles = 24;

double msSince(std::int64_t beginNs) { return (nowNs() - beginNs) / 1e6; }

// Threads that call protoIsConnected and protoIsRunning in turn, without
// pause, until stopped; each notes how long its protoIsConnected calls took.
class Pollers {
public:
    Pollers(const hostkit::ProtocolExports& module, ProtocolInstance* instance, int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, &module, instance] { run(module, instance); });
        }
    }
    ~Pollers() { stop(); }
    void stop() {
        stop_ = true;
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    std::vector<double> isConnectedMs() {
        std::lock_guard<std::mutex> guard(mutex_);
        return samples_;
    }

private:
    void run(const hostkit::ProtocolExports& module, ProtocolInstance* instance) {
        std::vector<double> mine;
        while (!stop_.load()) {
            std::int64_t begin = nowNs();
            module.protoIsConnected(instance);
            mine.push_back(msSince(begin));
            module.protoIsRunning(instance);
        }
        std::lock_guard<std::mutex> guard(mutex_);
        samples_.insert(samples_.end(), mine.begin(), mine.end());
    }

    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::vector<double> samples_;
};

struct Calls {
    std::vector<double> stop, start, add, isConnected;
};

void report(int pollers, const Calls& c) {
    const std::string who = "with " + std::to_string(pollers) + " polling host thread" +
                            (pollers == 1 ? "" : "s") + ": ";
    auto pair = [&](const char* call, const std::vector<double>& samples, const char* target,
                    const char* format) {
        const std::string n = std::to_string(samples.size());
        row(who + call + ", median (" + n + " calls)", median(samples), format, "ms");
        row(who + call + ", maximum" + target, maximum(samples), format, "ms");
    };
    pair("protoStop", c.stop, " (target <= 250 ms)", "%.1f");
    pair("protoStart", c.start, "", "%.1f");
    pair("protoAddDatabase", c.add, "", "%.3f");
    pair("protoIsConnected", c.isConnected, " (target <= 150 ms)", "%.1f");
}

bool measureWith(Rig& rig, int pollers, int cycles, std::mt19937& random) {
    BenchDatabase db;
    BenchInstance instance(rig, db);
    if (!instance.valid()) {
        note("pollers: protoCreate failed");
        return false;
    }
    const hostkit::ProtocolExports& module = rig.module();
    std::vector<std::unique_ptr<BenchDatabase>> added;
    Calls calls;
    // An idle turn lasts about 210 ms; stops at offsets over two turns.
    std::uniform_int_distribution<int> offset(0, 420);
    bool ok = true;
    {
        Pollers polling(module, instance.handle(), pollers);
        for (int i = 0; i < cycles && ok; ++i) {
            std::int64_t checks = db.counts().checkDatabase;
            std::int64_t begin = nowNs();
            if (!instance.launch(rig.ports.answering, timeLimits("10"))) {
                note("pollers: protoStart failed");
                ok = false;
                break;
            }
            calls.start.push_back(msSince(begin));
            if (!waitUntil([&] { return db.counts().checkDatabase > checks; }, 10000)) {
                note("pollers (%d): the link did not come up within 10 s", pollers);
                ok = false;
            }
            added.push_back(std::make_unique<BenchDatabase>());
            begin = nowNs();
            module.protoAddDatabase(instance.handle(), added.back()->record(), 100 + i, 0);
            calls.add.push_back(msSince(begin));
            for (int k = 0; k < 5; ++k) {
                begin = nowNs();
                instance.isConnected();
                calls.isConnected.push_back(msSince(begin));
            }
            platform::sleepMs(offset(random));
            begin = nowNs();
            instance.stop();
            calls.stop.push_back(msSince(begin));
        }
        polling.stop();
        std::vector<double> theirs = polling.isConnectedMs();
        calls.isConnected.insert(calls.isConnected.end(), theirs.begin(), theirs.end());
    }
    instance.destroy();  // before the databases it holds go
    if (ok) report(pollers, calls);
    return ok;
}

}  // namespace

bool measurePollers(Rig& rig, const std::vector<int>& pollerCounts, int cycles) {
    std::mt19937 random(20261224);
    cycles = std::min(cycles, kMostCycles);
    bool ok = true;
    for (int pollers : pollerCounts) ok = measureWith(rig, pollers, cycles, random) && ok;
    return ok;
}

}  // namespace kc::bench
