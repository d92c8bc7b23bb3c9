// kc_bench_service: service time, idle cost, stop latency and memory of the
// shipped protocol module, driven as a host drives it, against keycard
// system simulators over loopback TCP.
//
//   kc_bench_service [--port N --silent-port M] [--label TEXT]
//                    [--only service,idle,stop,memory,scale,frozen,pollers] [--requests N]
//                    [--memory-requests N] [--idle-s S] [--stops K]
//                    [--scale-sizes 1,8,32,64] [--scale-ports P,Q,..] [--scale-requests N]
//                    [--scale-idle-s S]
//                    [--unreachable-port N] [--stalled-port N] [--frozen-samples K]
//                    [--frozen-series-s S] [--pollers 0,1,4,16] [--poller-cycles K]
//
// kc_bench_memory is the same program under another name, so that a memory
// run beside the others writes log files of its own and does not contend
// with them for theirs.
//
// --port is a simulator that answers at once, --silent-port one that never
// answers (kc_simulator --drop-every 1). --unreachable-port and
// --stalled-port are kc_bench_frozen_peer's two kinds of peer (frozen runs
// only against those given). --scale-ports are answering simulators for the
// scale table (each serves up to 16 connections; default: --port). Without --port and --silent-port the bench runs both
// simulators in its own process, whose threads then count in the idle CPU
// figure; scripts/bench always gives separate simulator processes.
// Figures go to standard output as rows for scripts/bench, notes to
// standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "measures.h"
#include "report.h"
#include "simulator.h"

namespace {

struct Settings {
    int requests = 2000;
    std::int64_t memoryRequests = 30000;
    int idleSeconds = 10;
    int stops = 20;
    std::string only = "service,idle,stop";
    int port = 0;
    int silentPort = 0;
    std::vector<int> scaleSizes = {1, 8, 32, 64};
    std::vector<int> scalePorts;
    std::int64_t scaleRequests = 10000;
    int scaleIdleSeconds = 10;
    int unreachablePort = 0;
    int stalledPort = 0;
    int frozenSamples = 6;
    int frozenSeriesSeconds = 30;
    std::vector<int> pollerCounts = {0, 1, 4, 16};
    int pollerCycles = 12;
};

// A comma-separated list of numbers.
std::vector<int> parseSizes(const char* text) {
    std::vector<int> sizes;
    for (const char* p = text; *p != '\0';) {
        sizes.push_back(std::atoi(p));
        while (*p != '\0' && *p != ',') ++p;
        if (*p == ',') ++p;
    }
    return sizes;
}

bool wanted(const Settings& s, const char* name) {
    return ("," + s.only + ",").find(std::string(",") + name + ",") != std::string::npos;
}

bool parse(int argc, char** argv, Settings& s) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--port") {
            s.port = std::atoi(value);
        } else if (name == "--silent-port") {
            s.silentPort = std::atoi(value);
        } else if (name == "--label") {
            kc::bench::setBuildLabel(value);
        } else if (name == "--only") {
            s.only = value;
        } else if (name == "--requests") {
            s.requests = std::atoi(value);
        } else if (name == "--memory-requests") {
            s.memoryRequests = std::atoll(value);
        } else if (name == "--idle-s") {
            s.idleSeconds = std::atoi(value);
        } else if (name == "--stops") {
            s.stops = std::atoi(value);
        } else if (name == "--scale-sizes") {
            s.scaleSizes = parseSizes(value);
        } else if (name == "--scale-ports") {
            s.scalePorts = parseSizes(value);
        } else if (name == "--scale-requests") {
            s.scaleRequests = std::atoll(value);
        } else if (name == "--scale-idle-s") {
            s.scaleIdleSeconds = std::atoi(value);
        } else if (name == "--unreachable-port") {
            s.unreachablePort = std::atoi(value);
        } else if (name == "--stalled-port") {
            s.stalledPort = std::atoi(value);
        } else if (name == "--frozen-samples") {
            s.frozenSamples = std::atoi(value);
        } else if (name == "--frozen-series-s") {
            s.frozenSeriesSeconds = std::atoi(value);
        } else if (name == "--pollers") {
            s.pollerCounts = parseSizes(value);
        } else if (name == "--poller-cycles") {
            s.pollerCycles = std::atoi(value);
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && s.requests > 0 && s.memoryRequests > 0 && s.idleSeconds > 0 &&
           s.stops > 0 && !s.scaleSizes.empty() && s.scaleRequests > 0 && s.scaleIdleSeconds > 0 &&
           s.frozenSamples > 0 && s.frozenSeriesSeconds > 0 && !s.pollerCounts.empty() &&
           s.pollerCycles > 0;
}

// Simulators in this process, for a run without --port.
std::unique_ptr<kc::sim::Simulator> startSimulator(bool silent) {
    kc::sim::Options options;
    options.quiet = true;
    if (silent) options.dropEvery = 1;
    auto simulator = std::make_unique<kc::sim::Simulator>(options);
    if (!simulator->start()) return nullptr;
    return simulator;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parse(argc, argv, settings)) {
        std::fprintf(stderr,
                     "usage: kc_bench_service [--port N --silent-port M] [--label TEXT] "
                     "[--only service,idle,stop,memory,scale,frozen,pollers] [--requests N] "
                     "[--memory-requests N] [--idle-s S] [--stops K] [--scale-sizes 1,8,32,64] "
                     "[--scale-ports P,Q,..] [--scale-requests N] [--scale-idle-s S] [--unreachable-port N] "
                     "[--stalled-port N] [--frozen-samples K] [--frozen-series-s S] [--pollers 0,1,4,16] "
                     "[--poller-cycles K]\n");
        return 2;
    }
    kc::bench::Rig rig;
    std::string error;
    if (!rig.open(error)) {
        kc::bench::note("kc_bench_service: %s", error.c_str());
        return 1;
    }
    std::unique_ptr<kc::sim::Simulator> answering, silent;
    if (settings.port == 0 || settings.silentPort == 0) {
        kc::bench::note("no simulator ports given: simulators run in this process");
        answering = startSimulator(false);
        silent = startSimulator(true);
        if (!answering || !silent) {
            kc::bench::note("kc_bench_service: cannot start the simulators");
            return 1;
        }
        settings.port = answering->port();
        settings.silentPort = silent->port();
    }
    rig.ports.answering = settings.port;
    rig.ports.silent = settings.silentPort;

    bool ok = true;
    if (wanted(settings, "service")) ok = kc::bench::measureService(rig, settings.requests) && ok;
    if (wanted(settings, "memory")) ok = kc::bench::measureMemory(rig, settings.memoryRequests) && ok;
    if (wanted(settings, "idle")) ok = kc::bench::measureIdle(rig, settings.idleSeconds) && ok;
    if (wanted(settings, "stop")) ok = kc::bench::measureStopLatency(rig, settings.stops) && ok;
    if (wanted(settings, "scale")) {
        if (settings.scalePorts.empty()) settings.scalePorts.push_back(settings.port);
        ok = kc::bench::measureScale(rig, settings.scalePorts, settings.scaleSizes,
                                     settings.scaleRequests, settings.scaleIdleSeconds) &&
             ok;
    }
    if (wanted(settings, "frozen")) {
        ok = kc::bench::measureFrozenPeers(rig, settings.unreachablePort, settings.stalledPort,
                                           settings.frozenSamples, settings.frozenSeriesSeconds) &&
             ok;
    }
    if (wanted(settings, "pollers")) {
        ok = kc::bench::measurePollers(rig, settings.pollerCounts, settings.pollerCycles) && ok;
    }
    return ok ? 0 : 1;
}
