// Scale: one host process with N protocol instances, each with the TCP
// module on a connection of its own to an answering simulator, for every N
// asked for. A simulator serves up to 16 connections on its port, so the
// instances take the simulators given in turn. Per N:
//
//   idle   all N started at the default FREQ, each protoStart on a thread of
//          its own; threads, handles and resident memory of the process
//          against its figures before; the process's CPU over the idle
//          window; then every instance stopped and deleted, one after
//          another (timed).
//   load   all N started at FREQ 0; the requests spread over them and handed
//          out at once. Their count is set per N so that all N serve for at
//          least the serving seconds asked for: that many seconds of N
//          instances at the pacing floor's rate (measured just before), which
//          no instance can beat. The rate counts the requests released while all N
//          were serving (up to the first instance's last release), so the
//          tail where fewer serve does not lower it. The pacing floor of one
//          served turn runs beside it. Resident memory after the requests.
//          Where the time goes: fetch to release of each request (it holds
//          both of a request's log entries), the waits for the day's log
//          files (log_waits.h), the process's CPU.
//   stop   all N started at the default FREQ again, then each stopped and
//          deleted from a thread of its own, all at once (timed to the
//          last).
//
// Rows go out as scale|<build>|<figure>|<N>|<value>|<unit>; scripts/bench
// sets them out as one table with a column per N.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "measures.h"
#include "log_waits.h"
#include "pacing_floor.h"
#include "platform/platform.h"
#include "process_stats.h"
#include "report.h"
#include "sample_stats.h"

namespace kc::bench {

namespace {

struct ProcessFigures {
    std::int64_t threads = 0;
    std::int64_t handles = 0;
    std::int64_t residentKiB = 0;
};

ProcessFigures processFigures() { return {threadCount(), handleCount(), residentKiB()}; }

// Runs work(i) for i in 0..n-1, each on a thread of its own, all released
// at once; the milliseconds from the release to the last one's end.
template <typename Work>
double onThreadsAtOnce(int n, const Work& work) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            work(i);
        });
    }
    std::int64_t begin = nowNs();
    go = true;
    for (std::thread& t : threads) t.join();
    return (nowNs() - begin) / 1e6;
}

// N databases and N instances against one port.
class Fleet {
public:
    Fleet(Rig& rig, int n) {
        for (int i = 0; i < n; ++i) {
            databases_.push_back(std::make_unique<BenchDatabase>());
            instances_.push_back(std::make_unique<BenchInstance>(rig, *databases_.back()));
        }
    }
    int size() const { return static_cast<int>(instances_.size()); }
    BenchDatabase& database(int i) { return *databases_[static_cast<std::size_t>(i)]; }
    BenchInstance& instance(int i) { return *instances_[static_cast<std::size_t>(i)]; }

    // Every instance started from a thread of its own, instance i against
    // ports[i % ports.size()]; true when every link came up.
    bool startAll(const std::vector<int>& ports, const Parameters& parameters) {
        std::atomic<int> started{0};
        onThreadsAtOnce(size(), [&](int i) {
            int port = ports[static_cast<std::size_t>(i) % ports.size()];
            if (instance(i).valid() && instance(i).start(port, parameters)) ++started;
        });
        if (started.load() != size()) note("scale %d: %d links came up", size(), started.load());
        return started.load() == size();
    }

private:
    std::vector<std::unique_ptr<BenchDatabase>> databases_;
    std::vector<std::unique_ptr<BenchInstance>> instances_;
};

void scaleRow(const std::string& figure, int n, double value, const char* format,
              const std::string& unit) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    scaleRowText(figure, n, text, unit);
}

// What the single instance gave, for the figures of larger N beside it.
struct Single {
    bool known = false;
    double idleCpuPercent = 0;
    double requestsPerSecond = 0;
    double meanFetchToReleaseMs = 0;
};

// Threads of deleted instances end just after their last access to the
// instance; the next figures must not count them.
void settle() { platform::sleepMs(300); }

bool idleAndSequentialStop(Rig& rig, const std::vector<int>& ports, int n, int idleSeconds, const ProcessFigures& base,
                           Single& single, double idleFloorPercent) {
    Fleet fleet(rig, n);
    if (!fleet.startAll(ports, timeLimits("10"))) {
        note("scale %d: not every instance started at the default FREQ", n);
        return false;
    }
    platform::sleepMs(1000);  // past the link start-up
    ProcessFigures started = processFigures();
    std::int64_t cpuBefore = processCpuMicroseconds();
    std::int64_t wallBefore = nowNs();
    platform::sleepMs(idleSeconds * 1000);
    double cpuPercent = (processCpuMicroseconds() - cpuBefore) / 1e6 / ((nowNs() - wallBefore) / 1e9) * 100.0;
    double perInstance = cpuPercent / n;
    if (n == 1) {
        single.known = true;
        single.idleCpuPercent = perInstance;
    }

    scaleRow("idle: window", n, idleSeconds, "%.0f", "s");
    scaleRow("idle: CPU per instance, share of one core", n, perInstance, "%.4f", "%");
    scaleRow("idle: the same, the pacing floor of one idle instance", n, idleFloorPercent, "%.4f", "%");
    if (single.known) {
        scaleRow("idle: CPU per instance / single instance's (target <= 1.2 at 64)", n,
                 perInstance / single.idleCpuPercent, "%.2f", "ratio");
    }
    scaleRow("threads per instance", n, static_cast<double>(started.threads - base.threads) / n, "%.2f", "");
    if (started.handles >= 0 && base.handles >= 0) {
        scaleRow("file descriptors (POSIX) or handles (Windows) per instance", n,
                 static_cast<double>(started.handles - base.handles) / n, "%.2f", "");
    } else {
        scaleRowText("file descriptors (POSIX) or handles (Windows) per instance", n, "-",
                     "not counted by this system");
    }
    scaleRow("memory: resident per instance after start", n,
             static_cast<double>(started.residentKiB - base.residentKiB) / n, "%.0f", "KiB");

    std::int64_t begin = nowNs();
    for (int i = 0; i < n; ++i) {
        fleet.instance(i).stop();
        fleet.instance(i).destroy();
    }
    double ms = (nowNs() - begin) / 1e6;
    scaleRow("stop: stop and delete all, one after another", n, ms, "%.0f", "ms");
    scaleRow("stop: the same, per instance", n, ms / n, "%.1f", "ms");
    return true;
}

// Requests enough for n instances to serve servingSeconds at least: no
// instance serves faster than one request per served turn's sleeps.
std::int64_t requestsFor(int n, int servingSeconds) {
    PacingFloor floor;
    floor.start();
    platform::sleepMs(500);
    floor.stop();
    double floorMs = median(floor.turnMs());
    if (floorMs <= 0) floorMs = 1;
    return static_cast<std::int64_t>(servingSeconds * 1000.0 / floorMs * n) + n;
}

bool load(Rig& rig, const std::vector<int>& ports, int n, int servingSeconds, const ProcessFigures& base,
          Single& single) {
    std::int64_t requests = requestsFor(n, servingSeconds);
    Fleet fleet(rig, n);
    Parameters parameters = timeLimits("10");
    parameters.push_back({"FREQ", "0"});
    if (!fleet.startAll(ports, parameters)) {
        note("scale %d: not every instance started at FREQ 0", n);
        return false;
    }
    std::vector<std::int64_t> shares;
    for (int i = 0; i < n; ++i) {
        shares.push_back(requests / n + (i < requests % n ? 1 : 0));
        fleet.database(i).record(static_cast<std::size_t>(shares.back()));
    }
    PacingFloor floor;
    floor.start();
    LogWaits waitsBefore = logWaits();
    std::int64_t cpuBefore = processCpuMicroseconds();
    std::int64_t begin = nowNs();
    for (int i = 0; i < n; ++i) fleet.database(i).arm(shares[static_cast<std::size_t>(i)]);
    bool served = waitUntil(
        [&] {
            for (int i = 0; i < n; ++i) {
                if (fleet.database(i).counts().releaseRequest < shares[static_cast<std::size_t>(i)]) return false;
            }
            return true;
        },
        static_cast<int>(20000 + requests * 20));
    std::int64_t end = nowNs();
    std::int64_t cpu = processCpuMicroseconds() - cpuBefore;
    LogWaits waits = logWaits() - waitsBefore;
    floor.stop();
    std::int64_t resident = residentKiB();
    if (!served) {
        note("scale %d: the requests were not all served in time", n);
        return false;
    }

    // All N serve until the first of them has released its last request.
    std::int64_t allServing = end;
    std::int64_t completed = 0, failed = 0;
    for (int i = 0; i < n; ++i) {
        BenchDatabase& db = fleet.database(i);
        db.stopRecording();
        if (!db.releaseTimes().empty()) allServing = std::min(allServing, db.releaseTimes().back());
        completed += db.counts().completeRequest;
        failed += db.counts().failRequest;
    }
    std::int64_t releasedMeanwhile = 0;
    std::vector<double> fetchToRelease;
    for (int i = 0; i < n; ++i) {
        BenchDatabase& db = fleet.database(i);
        const auto& fetches = db.fetchTimes();
        const auto& releases = db.releaseTimes();
        for (std::size_t k = 0; k < releases.size(); ++k) {
            if (releases[k] <= allServing) ++releasedMeanwhile;
            if (k < fetches.size()) fetchToRelease.push_back((releases[k] - fetches[k]) / 1e6);
        }
    }
    double seconds = (allServing - begin) / 1e9;
    double rate = seconds > 0 ? static_cast<double>(releasedMeanwhile) / seconds : 0;
    double wall = (end - begin) / 1e9;
    double floorMs = median(floor.turnMs());
    double meanFetchToRelease = 0;
    for (double ms : fetchToRelease) meanFetchToRelease += ms;
    if (!fetchToRelease.empty()) meanFetchToRelease /= static_cast<double>(fetchToRelease.size());
    if (n == 1) {
        single.requestsPerSecond = rate;
        single.meanFetchToReleaseMs = meanFetchToRelease;
    }

    scaleRow("load: requests in the run, spread over the N", n, static_cast<double>(requests), "%.0f", "");
    char servingFigure[96];
    std::snprintf(servingFigure, sizeof servingFigure, "load: seconds all N served (at least %d by design)",
                  servingSeconds);
    scaleRow(servingFigure, n, seconds, "%.1f", "s");
    scaleRow("load: requests per second, all serving at FREQ 0", n, rate, "%.0f", "per s");
    if (single.requestsPerSecond > 0) {
        scaleRow("load: N x the single instance's rate", n, n * single.requestsPerSecond, "%.0f", "per s");
        scaleRow("load: rate / (N x single) (target >= 0.9 at 8)", n, rate / (n * single.requestsPerSecond),
                 "%.3f", "ratio");
    }
    if (floorMs > 0) {
        scaleRow("load: N x the pacing floor's rate (1 / one served turn's sleeps)", n, n * 1000.0 / floorMs,
                 "%.0f", "per s");
    }
    scaleRow("load: fetch to release, mean", n, meanFetchToRelease, "%.3f", "ms");
    scaleRow("load: fetch to release, 99th percentile", n, quantile(fetchToRelease, 0.99), "%.3f", "ms");
    if (single.requestsPerSecond > 0) {
        // Fetch to release holds a request's two log entries; what it takes
        // more than with one instance is the wait for the log (and for the
        // machine), measured the same way on every system.
        double excessMs = meanFetchToRelease - single.meanFetchToReleaseMs;
        scaleRow("load: fetch to release above the single instance's, share of each instance's time", n,
                 excessMs / 1000.0 * rate / n * 100.0, "%.1f", "%");
    }
    scaleRow("load: CPU of the process", n, cpu / 1e6 / wall, "%.2f", "cores");
    if (logWaitsCounted()) {
        double perRequest = static_cast<double>(requests);
        scaleRow("log: exclusive locks per request", n, waits.locks / perRequest, "%.2f", "");
        scaleRow("log: locks refused (held by another writer), per request", n, waits.refusals / perRequest,
                 "%.3f", "");
        scaleRow("log: time waiting for the log files, per request", n, waits.waitNs / 1e6 / perRequest,
                 "%.3f", "ms");
        scaleRow("log: share of the instances' time spent waiting for the log", n,
                 waits.waitNs / 1e9 / (n * wall) * 100.0, "%.1f", "%");
    } else {
        scaleRowText("log: share of the instances' time spent waiting for the log", n, "-",
                     "not counted here");
    }
    scaleRow("memory: resident per instance after the requests", n,
             static_cast<double>(resident - base.residentKiB) / n, "%.0f", "KiB");
    note("scale %d: %lld requests in %.2f s, %lld released while all served (%.2f s); %lld completed, "
         "%lld failed; serving-turn floor %.3f ms; log locks %lld, refused %lld, waits %lld (%.1f ms)",
         n, static_cast<long long>(requests), wall, static_cast<long long>(releasedMeanwhile), seconds,
         static_cast<long long>(completed), static_cast<long long>(failed), floorMs,
         static_cast<long long>(waits.locks), static_cast<long long>(waits.refusals),
         static_cast<long long>(waits.waits), waits.waitNs / 1e6);
    if (failed != 0 || completed != requests) note("scale %d: WARNING: not every request completed", n);

    for (int i = 0; i < n; ++i) fleet.instance(i).destroy();
    return true;
}

bool parallelStop(Rig& rig, const std::vector<int>& ports, int n) {
    Fleet fleet(rig, n);
    if (!fleet.startAll(ports, timeLimits("10"))) {
        note("scale %d: not every instance started for the stop from N threads", n);
        return false;
    }
    platform::sleepMs(1000);
    double ms = onThreadsAtOnce(n, [&](int i) {
        fleet.instance(i).stop();
        fleet.instance(i).destroy();
    });
    scaleRow("stop: stop and delete all, each from a thread of its own at once (target < 1000 at 64)", n, ms,
             "%.0f", "ms");
    return true;
}

}  // namespace

bool measureScale(Rig& rig, const std::vector<int>& ports, const std::vector<int>& sizes, int servingSeconds,
                  int idleSeconds) {
    // The idle floor, once: an idle turn's designed sleeps on one thread.
    IdleFloor idleFloor = measureIdleFloor(idleSeconds > 3 ? 3 : idleSeconds);
    Single single;
    bool ok = true;
    for (int n : sizes) {
        if (n < 1) continue;
        note("=== scale: %d instance%s", n, n == 1 ? "" : "s");
        settle();
        ProcessFigures base = processFigures();
        ok = idleAndSequentialStop(rig, ports, n, idleSeconds, base, single, idleFloor.cpuPercent) && ok;
        settle();
        ok = load(rig, ports, n, servingSeconds, base, single) && ok;
        settle();
        ok = parallelStop(rig, ports, n) && ok;
    }
    return ok;
}

}  // namespace kc::bench
