// Service time: one database at FREQ 0, requests handed out back to back,
// the simulator answering at once. The time per request runs from one
// fetchRequest that hands out a request to the next; the pacing floor is
// measured beside it.
#include <vector>

#include "measures.h"
#include "pacing_floor.h"
#include "report.h"
#include "sample_stats.h"

namespace kc::bench {

namespace {

// Served before recording starts and before the baseline counts are taken, so these requests enter
// neither the timings nor the totals.
constexpr int kWarmUpRequests = 100;

// Turns n nanosecond timestamps into n - 1 gaps in milliseconds: 1000000, 3500000 and 7000000 give
// 2.5 and 3.5. Fewer than two timestamps give an empty result.
std::vector<double> intervalsMs(const std::vector<std::int64_t>& times) {
    std::vector<double> out;
    for (std::size_t i = 1; i < times.size(); ++i) out.push_back((times[i] - times[i - 1]) / 1e6);
    return out;
}

// Pairs entries by index, so it holds only while releases come in the order of the fetches. A
// surplus at the end of the longer list is dropped.
std::vector<double> spansMs(const std::vector<std::int64_t>& from, const std::vector<std::int64_t>& to) {
    std::vector<double> out;
    for (std::size_t i = 0; i < from.size() && i < to.size(); ++i) out.push_back((to[i] - from[i]) / 1e6);
    return out;
}

}  // namespace

// Returns false when the start, the warm-up or the timed run fails, and then no row is written.
// Requests that complete with a failure only lead to a warning.
bool measureService(Rig& rig, int requests) {
    BenchDatabase db;
    BenchInstance instance(rig, db);
    Parameters parameters = timeLimits("10");
    parameters.push_back({"FREQ", "0"});
    if (!instance.valid() || !instance.start(rig.ports.answering, parameters)) {
        note("service: the instance did not start or the link did not come up");
        return false;
    }
    if (!serve(db, kWarmUpRequests)) {
        note("service: warm-up requests were not served");
        return false;
    }

    // One more fetch than intervals.
    const std::int64_t fetches = requests + 1;
    db.record(static_cast<std::size_t>(fetches));
    HostCounts hostBefore = db.counts();
    CommCounts commBefore = rig.commCounts();
    // Runs during the same serve call as the requests, so that both medians are taken under the
    // same machine load and can be compared.
    PacingFloor floor;
    floor.start();
    bool served = serve(db, fetches);
    // Stopped before served is tested, so the sampling ends on the failure path too.
    floor.stop();
    db.stopRecording();
    HostCounts host = db.counts();
    CommCounts comm = rig.commCounts() - commBefore;
    if (!served) {
        note("service: the timed requests were not all served in time");
        return false;
    }

    std::vector<double> perRequest = intervalsMs(db.fetchTimes());
    std::vector<double> fetchToRelease = spansMs(db.fetchTimes(), db.releaseTimes());
    double floorMedian = median(floor.turnMs());
    double perRequestMedian = median(perRequest);
    std::string n = std::to_string(perRequest.size());
    row("service: time per request, median (" + n + " KR, fetch to next fetch)", perRequestMedian, "%.3f", "ms");
    row("service: time per request, 99th percentile", quantile(perRequest, 0.99), "%.3f", "ms");
    row("pacing floor: sleeps of one served turn, median (" + std::to_string(floor.turnMs().size()) +
            " samples, same run)", floorMedian, "%.3f", "ms");
    row("pacing floor: 99th percentile", quantile(floor.turnMs(), 0.99), "%.3f", "ms");
    // With medians of 10.8 ms per request and 10.0 ms for the floor, this row gives 1.080 and the
    // next one 800 us.
    row("service / pacing floor (medians; target <= 1.15)", perRequestMedian / floorMedian, "%.3f", "ratio");
    row("service: module's own share above the floor (median difference)",
        (perRequestMedian - floorMedian) * 1000.0, "%.0f", "us");
    row("fetchRequest to releaseRequest, median", median(fetchToRelease), "%.3f", "ms");
    row("fetchRequest to releaseRequest, 99th percentile", quantile(fetchToRelease, 0.99), "%.3f", "ms");
    row("pacing floor of fetch to release: one flag query, median", median(floor.flagQueryMs()), "%.3f", "ms");

    // The host's counts run on from the warm-up, so its requests are subtracted here.
    std::int64_t completed = host.completeRequest - hostBefore.completeRequest;
    std::int64_t failed = host.failRequest - hostBefore.failRequest;
    note("service: %lld completed, %lld failed; comm calls in the run: %lld sends, %lld receives "
         "(%lld empty), %lld checks",
         static_cast<long long>(completed), static_cast<long long>(failed),
         static_cast<long long>(comm.send), static_cast<long long>(comm.receive),
         static_cast<long long>(comm.receiveEmpty), static_cast<long long>(comm.check));
    // Divided by fetches, not by the number of intervals, because the comm counts cover every
    // request of the run: for requests = 1000 that is 1001.
    row("service: empty receives per request (readRecord's 10 ms pause path)",
        static_cast<double>(comm.receiveEmpty) / static_cast<double>(fetches), "%.4f", "per request");
    if (failed != 0 || completed != fetches) note("service: WARNING: not every request completed");

    instance.stop();
    return true;
}

}  // namespace kc::bench
