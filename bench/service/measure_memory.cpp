// Memory: resident memory of the process before and after many requests on
// one instance (FREQ 0, the simulator answering at once). Read after a
// warm-up, so that first-use costs (the thread's stack, the allocator's
// pools, the log files' pages) are behind; sampled four times on the way,
// so that the growth of the second half shows whether anything keeps
// growing. Its timing is not a figure: scripts/bench runs it beside the
// other measurements.
#include <vector>

#include "measures.h"
#include "process_stats.h"
#include "report.h"

namespace kc::bench {

namespace {
constexpr int kWarmUpRequests = 500;
constexpr std::int64_t kTargetRequests = 100000;
constexpr int kSamples = 4;
}  // namespace

bool measureMemory(Rig& rig, std::int64_t requests) {
    BenchDatabase db;
    BenchInstance instance(rig, db);
    Parameters parameters = timeLimits("10");
    parameters.push_back({"FREQ", "0"});
    if (!instance.valid() || !instance.start(rig.ports.answering, parameters)) {
        note("memory: the instance did not start or the link did not come up");
        return false;
    }
    if (!serve(db, kWarmUpRequests)) {
        note("memory: warm-up requests were not served");
        return false;
    }
    std::vector<std::int64_t> resident = {residentKiB()};
    std::int64_t started = nowNs();
    for (int i = 0; i < kSamples; ++i) {
        std::int64_t part = requests / kSamples + (i < requests % kSamples ? 1 : 0);
        if (!serve(db, part)) {
            note("memory: the requests were not all served in time");
            return false;
        }
        resident.push_back(residentKiB());
    }
    double seconds = (nowNs() - started) / 1e9;
    HostCounts host = db.counts();
    instance.stop();

    std::string over = std::to_string(requests) + " requests";
    row("memory: resident after warm-up (" + std::to_string(kWarmUpRequests) + " requests)",
        static_cast<double>(resident.front()), "%.0f", "KiB");
    row("memory: resident after " + over + " more", static_cast<double>(resident.back()), "%.0f", "KiB");
    row("memory: growth over " + over + " (target < 1024 KiB per 100000)",
        static_cast<double>(resident.back() - resident.front()), "%.0f", "KiB");
    if (requests != kTargetRequests) {
        double secondHalf = static_cast<double>(resident.back() - resident[kSamples / 2]);
        row("memory: growth of the second half, scaled to 100000 requests (extrapolated)",
            secondHalf * kTargetRequests / (requests / 2.0), "%.0f", "KiB");
    }
    std::string samples;
    for (std::int64_t kib : resident) samples += " " + std::to_string(kib);
    note("memory: resident KiB at 0, 1/4 .. 4/4 of the run:%s; %lld completed, %lld failed; "
         "%.3f ms per request (timing not a figure)",
         samples.c_str(), static_cast<long long>(host.completeRequest),
         static_cast<long long>(host.failRequest), seconds * 1000.0 / static_cast<double>(requests));
    return true;
}

}  // namespace kc::bench
