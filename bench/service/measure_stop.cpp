// Stop latency: how long protoStop takes with the TCP module, (a) while the
// link is idle (default FREQ, nothing to send) and (b) while a request waits
// for its answer (a simulator that never answers, TIMEOUT KR 60 s). In (b)
// TIMEOUT STOP is 0, so the stop takes only what is already on its way in:
// the default TIMEOUT STOP makes the stop wait that many seconds for the
// card by design, which (c) shows on its own, with fewer stops. The stop
// comes at a varying moment after the link is up or the request went out,
// so that it meets the thread at every point of its turn.
#include <random>
#include <string>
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

// TIMEOUT STOP for the case that waits for the card: the module's default.
constexpr int kTimeoutStopSeconds = 5;

void reportCase(const std::string& name, const std::vector<double>& samples, const std::string& target) {
    std::string n = std::to_string(samples.size());
    row("protoStop " + name + ", median (" + n + " stops)", median(samples), "%.1f", "ms");
    row("protoStop " + name + ", maximum (target " + target + ")", maximum(samples), "%.1f", "ms");
}

// Stops against the silent simulator, each while a request sent waits for
// its answer; parameters give TIMEOUT STOP. False when one could not be made.
bool waitingStops(Rig& rig, std::mt19937& random, const Parameters& parameters, int stops,
                  std::vector<double>& samples) {
    BenchDatabase db;
    BenchInstance instance(rig, db);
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
        samples.push_back(timedStop(instance));
        if (db.counts().releaseRequest != released + 1) {
            note("stop: WARNING: the pending request was not released at stop");
        }
    }
    return true;
}

}  // namespace

bool measureStopLatency(Rig& rig, int stops, int waitStops) {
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
    Parameters noWait = timeLimits("60");
    noWait.push_back({"FREQ", "0"});
    noWait.push_back({"TIMEOUT STOP", "0"});
    if (!waitingStops(rig, random, noWait, stops, waiting)) return false;
    Parameters cardWait = timeLimits("60");
    cardWait.push_back({"FREQ", "0"});
    cardWait.push_back({"TIMEOUT STOP", std::to_string(kTimeoutStopSeconds)});
    std::vector<double> waitingForCard;
    if (!waitingStops(rig, random, cardWait, waitStops, waitingForCard)) return false;

    reportCase("while the link is idle", idle, "< 250 ms");
    reportCase("while a request waits for its answer, TIMEOUT STOP 0", waiting, "< 250 ms");
    std::string seconds = std::to_string(kTimeoutStopSeconds);
    reportCase("while a request waits for its answer, TIMEOUT STOP " + seconds + " (waits " + seconds +
                   " s for its card by design)",
               waitingForCard, "< " + seconds + " s + 250 ms");
    return true;
}

}  // namespace kc::bench
