// Stop latency: how long protoStop takes with the TCP module, (a) while the
// link is idle (default FREQ, nothing to send) and (b) while a request waits
// for its answer (a simulator that never answers, TIMEOUT KR 60 s). The stop
// comes at a varying moment after the link is up or the request went out,
// so that it meets the thread at every point of its turn.
#include <random>
#include <vector>

#include "measures.h"
#include "platform/platform.h"
#include "report.h"
#include "sample_stats.h"

namespace kc::bench {

namespace {

double timedStop(BenchInstance& instance) {
    std::int64_t begin = nowNs();
    instance.stop();
    return (nowNs() - begin) / 1e6;
}

void reportCase(const char* name, const std::vector<double>& samples) {
    std::string n = std::to_string(samples.size());
    row(std::string("protoStop ") + name + ", median (" + n + " stops)", median(samples), "%.1f", "ms");
    row(std::string("protoStop ") + name + ", maximum (target < 250 ms)", maximum(samples), "%.1f", "ms");
}

}  // namespace

bool measureStopLatency(Rig& rig, int stops) {
    std::mt19937 random(20241219);
    std::vector<double> idle;
    std::vector<double> waiting;
    {
        BenchDatabase db;
        BenchInstance instance(rig, db);
        // An idle turn lasts about 210 ms; offsets over two turns.
        std::uniform_int_distribution<int> offset(0, 420);
        for (int i = 0; i < stops; ++i) {
            if (!instance.valid() || !instance.start(rig.ports.answering, timeLimits("10"))) {
                note("stop: the instance did not start or the link did not come up");
                return false;
            }
            platform::sleepMs(offset(random));
            idle.push_back(timedStop(instance));
        }
    }
    {
        BenchDatabase db;
        BenchInstance instance(rig, db);
        Parameters parameters = timeLimits("60");
        parameters.push_back({"FREQ", "0"});
        // The answer wait turns over every ~111 ms (a 100 ms receive, a flag
        // test and the 10 ms pause); offsets over two of them.
        std::uniform_int_distribution<int> offset(0, 230);
        for (int i = 0; i < stops; ++i) {
            if (!instance.valid() || !instance.start(rig.ports.silent, parameters)) {
                note("stop: the instance did not start against the silent simulator");
                return false;
            }
            std::int64_t released = db.counts().releaseRequest;
            std::int64_t sends = rig.commCounts().send;
            db.arm(1);
            // The request is on the wire once the module's next send is made.
            if (!waitUntil([&] { return rig.commCounts().send > sends; }, 5000)) {
                note("stop: the request was not sent");
                return false;
            }
            platform::sleepMs(offset(random));
            waiting.push_back(timedStop(instance));
            if (db.counts().releaseRequest != released + 1) {
                note("stop: WARNING: the pending request was not released at stop");
            }
        }
    }
    reportCase("while the link is idle", idle);
    reportCase("while a request waits for its answer", waiting);
    return true;
}

}  // namespace kc::bench
