// Frozen peers: how long protoIsConnected and protoStop keep the host's
// thread when the keycard system does not play along (kc_bench_frozen_peer
// plays both):
//   unreachable    a server that never answers connection attempts: a
//                  listener whose backlog is full and which never accepts;
//   stops reading  a peer that takes the connection and the link start,
//                  then floods LS records and reads nothing more, so the
//                  module's replies fill the socket buffers and its sends
//                  cannot go out.
// Against the unreachable server the calls come at varying moments, so that
// they meet the module in every part of its attempts. Against the peer that
// stops reading each call is made while a send of the module has been held
// kSendHeldMs, the moment a host's call would wait longest; the first
// such moments come once the buffers are full, a few seconds after the link
// start. protoIsConnected is timed first on one running instance; every
// protoStop gets an instance started afresh.
#include <functional>
#include <random>
#include <vector>

#include "measures.h"
#include "platform/platform.h"
#include "report.h"
#include "sample_stats.h"

namespace kc::bench {

namespace {

constexpr int kSendHeldMs = 20;     // a send this long in progress: the buffers are full
constexpr int kHeldWaitMs = 15000;  // how long the flood may take to fill them

// A series of calls ends after its samples or once its time is spent,
// whichever comes first (a module that freezes for seconds would otherwise
// hold the bench for minutes); it always has its first call.
class Series {
public:
    Series(int samples, int seconds) : samples_(samples), endNs_(nowNs() + seconds * 1000000000LL) {}
    bool more(std::size_t made) const {
        return static_cast<int>(made) < samples_ && (made == 0 || nowNs() < endNs_);
    }

private:
    int samples_;
    std::int64_t endNs_;
};

double timedMs(const std::function<void()>& call) {
    std::int64_t begin = nowNs();
    call();
    return (nowNs() - begin) / 1e6;
}

// Waits until a send of the module has been in progress kSendHeldMs; the
// milliseconds it took, or -1 when none was within kHeldWaitMs.
double waitForHeldSend(Rig& rig) {
    std::int64_t begin = nowNs();
    bool held = waitUntil(
        [&] {
            std::int64_t since = rig.commCounts().sendInProgressSinceNs;
            return since != 0 && nowNs() - since >= kSendHeldMs * 1000000LL;
        },
        kHeldWaitMs);
    return held ? (nowNs() - begin) / 1e6 : -1;
}

struct CaseResult {
    std::vector<double> isConnectedMs;
    std::vector<double> stopMs;
    int connectedAnswers = 0;
    std::vector<double> fillMs;  // stops reading: link up to the first held send
    int heldMissed = 0;          // calls made without a held send (none came in time)
    int calls() const { return static_cast<int>(isConnectedMs.size() + stopMs.size()); }
};

void reportCase(const std::string& name, const CaseResult& r) {
    std::string calls = std::to_string(r.isConnectedMs.size());
    std::string stops = std::to_string(r.stopMs.size());
    row("frozen peer, " + name + ": protoIsConnected, median (" + calls + " calls)", median(r.isConnectedMs),
        "%.1f", "ms");
    row("frozen peer, " + name + ": protoIsConnected, maximum (target <= 150 ms)", maximum(r.isConnectedMs),
        "%.1f", "ms");
    row("frozen peer, " + name + ": protoStop, median (" + stops + " stops)", median(r.stopMs), "%.1f", "ms");
    row("frozen peer, " + name + ": protoStop, maximum (target <= 250 ms)", maximum(r.stopMs), "%.1f", "ms");
    if (r.connectedAnswers != 0) {
        note("frozen peer, %s: protoIsConnected answered true %d times", name.c_str(), r.connectedAnswers);
    }
}

bool unreachable(Rig& rig, int port, int samples, int seriesSeconds, std::mt19937& random) {
    CaseResult r;
    std::uniform_int_distribution<int> offset(0, 400);
    {
        BenchDatabase db;
        BenchInstance instance(rig, db);
        if (!instance.valid() || !instance.launch(port, timeLimits("10"))) {
            note("frozen peer, unreachable: protoStart failed");
            return false;
        }
        Series calls(samples, seriesSeconds);
        while (calls.more(r.isConnectedMs.size())) {
            platform::sleepMs(offset(random));
            bool connected = false;
            r.isConnectedMs.push_back(timedMs([&] { connected = instance.isConnected(); }));
            if (connected) ++r.connectedAnswers;
        }
        std::int64_t opens = rig.commCounts().open;
        r.stopMs.push_back(timedMs([&] { instance.stop(); }));
        note("frozen peer, unreachable: %lld connection attempts so far", static_cast<long long>(opens));
    }
    BenchDatabase db;
    BenchInstance instance(rig, db);
    std::uniform_int_distribution<int> stopOffset(0, 1200);
    Series stops(samples, seriesSeconds);
    while (stops.more(r.stopMs.size())) {
        if (!instance.valid() || !instance.launch(port, timeLimits("10"))) {
            note("frozen peer, unreachable: protoStart failed");
            return false;
        }
        platform::sleepMs(stopOffset(random));
        r.stopMs.push_back(timedMs([&] { instance.stop(); }));
    }
    reportCase("unreachable server", r);
    return true;
}

bool stopsReading(Rig& rig, int port, int samples, int seriesSeconds, std::mt19937& random) {
    CaseResult r;
    Parameters parameters = timeLimits("10");
    parameters.push_back({"FREQ", "0"});
    BenchDatabase db;  // never armed: the module sends only its link replies
    BenchInstance instance(rig, db);
    // Whether the call about to be made meets a held send: the state this
    // case describes. A system whose sends never wait (its buffers take the
    // whole flood) does not reach it, and the rows say so.
    bool held = false;
    auto start = [&]() -> bool {
        if (!instance.valid() || !instance.start(port, parameters)) {
            note("frozen peer, stops reading: the instance did not start or the link did not come up");
            return false;
        }
        double ms = waitForHeldSend(rig);
        held = ms >= 0;
        if (held) r.fillMs.push_back(ms);
        return true;
    };
    auto counted = [&](const std::function<void()>& call) {
        if (!held) ++r.heldMissed;
        return timedMs(call);
    };
    if (!start()) return false;
    Series calls(samples, seriesSeconds);
    while (calls.more(r.isConnectedMs.size())) {
        if (!r.isConnectedMs.empty()) held = waitForHeldSend(rig) >= 0;
        bool connected = false;
        r.isConnectedMs.push_back(counted([&] { connected = instance.isConnected(); }));
        if (connected) ++r.connectedAnswers;
    }
    // Stops further into the stall: a while after the first held send, at
    // the next held one.
    std::uniform_int_distribution<int> offset(1500, 4500);
    Series stops(samples, seriesSeconds);
    while (stops.more(r.stopMs.size())) {
        if (!r.stopMs.empty() && !start()) return false;
        platform::sleepMs(offset(random));
        held = waitForHeldSend(rig) >= 0;
        r.stopMs.push_back(counted([&] { instance.stop(); }));
    }
    std::string name = "peer stops reading";
    if (r.heldMissed != 0) {
        name += " (NOT REACHED: no send held at " + std::to_string(r.heldMissed) + " of " +
                std::to_string(r.calls()) + " calls)";
    }
    reportCase(name, r);
    row("frozen peer, peer stops reading: calls made while a send was held " + std::to_string(kSendHeldMs) +
            " ms (the state described), of " + std::to_string(r.calls()),
        r.calls() - r.heldMissed, "%.0f", "calls");
    if (!r.fillMs.empty()) {
        row("frozen peer, peer stops reading: link up to the first send held " + std::to_string(kSendHeldMs) +
                " ms (buffers full), median",
            median(r.fillMs), "%.0f", "ms");
    }
    CommCounts counts = rig.commCounts();
    note("frozen peer, stops reading: longest send %.1f ms; %d of %d calls made without a held send "
         "(none came within %d ms)",
         counts.longestSendNs / 1e6, r.heldMissed, r.calls(), kHeldWaitMs);
    return true;
}

}  // namespace

bool measureFrozenPeers(Rig& rig, int unreachablePort, int stalledPort, int samples, int seriesSeconds) {
    std::mt19937 random(20241223);
    bool ok = true;
    if (unreachablePort != 0) ok = unreachable(rig, unreachablePort, samples, seriesSeconds, random) && ok;
    if (stalledPort != 0) ok = stopsReading(rig, stalledPort, samples, seriesSeconds, random) && ok;
    return ok;
}

}  // namespace kc::bench
