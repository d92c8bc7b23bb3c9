// kc_bench_service: service time, idle cost, stop latency and memory of the
// shipped protocol module, driven as a host drives it, against keycard
// system simulators over loopback TCP.
//
//   kc_bench_service [--port N --silent-port M] [--label TEXT]
//                    [--only service,idle,stop,memory,scale,frozen,pollers] [--requests N]
//                    [--memory-requests N] [--idle-s S] [--stops K] [--wait-stops K]
//                    [--scale-sizes 1,8,32,64] [--scale-ports P,Q,..] [--scale-serve-s S]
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

#include "console/command_line.h"
#include "measures.h"
#include "report.h"
#include "simulator.h"

namespace {

struct Settings {
    int requests = 2000;
    std::int64_t memoryRequests = 30000;
    int idleSeconds = 10;
    int stops = 20;
    int waitStops = 3;
    std::string only = "service,idle,stop";
    int port = 0;
    int silentPort = 0;
    std::vector<int> scaleSizes = {1, 8, 32, 64};
    std::vector<int> scalePorts;
    int scaleServingSeconds = 5;
    int scaleIdleSeconds = 10;
    int unreachablePort = 0;
    int stalledPort = 0;
    int frozenSamples = 6;
    int frozenSeriesSeconds = 30;
    std::vector<int> pollerCounts = {0, 1, 4, 16};
    int pollerCycles = 12;
};

bool wanted(const Settings& s, const char* name) {
    return ("," + s.only + ",").find(std::string(",") + name + ",") != std::string::npos;
}

// The options, defined once for parsing and for --help.
void define(CLI::App& app, Settings& s) {
    const auto positive = CLI::Range(1, 2000000000);
    const auto port = CLI::Range(0, 65535);
    app.add_option("--port", s.port, "a simulator that answers at once")->check(port);
    app.add_option("--silent-port", s.silentPort, "a simulator that never answers")->check(port);
    app.add_option_function<std::string>(
        "--label", [](const std::string& label) { kc::bench::setBuildLabel(label.c_str()); },
        "the build's name in the tables");
    app.add_option("--only", s.only, "service,idle,stop,memory,scale,frozen,pollers");
    app.add_option("--requests", s.requests)->check(positive);
    app.add_option("--memory-requests", s.memoryRequests)->check(positive);
    app.add_option("--idle-s", s.idleSeconds)->check(positive);
    app.add_option("--stops", s.stops)->check(positive);
    app.add_option("--wait-stops", s.waitStops, "stops that wait TIMEOUT STOP for a card")->check(positive);
    app.add_option("--scale-sizes", s.scaleSizes, "instances per row, e.g. 1,8,32,64")->delimiter(',');
    app.add_option("--scale-ports", s.scalePorts, "answering simulators for the scale table")
        ->delimiter(',');
    app.add_option("--scale-serve-s", s.scaleServingSeconds,
                   "seconds all N serve at least (the requests are counted for each N)")
        ->check(positive);
    app.add_option("--scale-idle-s", s.scaleIdleSeconds)->check(positive);
    app.add_option("--unreachable-port", s.unreachablePort, "kc_bench_frozen_peer --unreachable")
        ->check(port);
    app.add_option("--stalled-port", s.stalledPort, "kc_bench_frozen_peer --stops-reading")
        ->check(port);
    app.add_option("--frozen-samples", s.frozenSamples)->check(positive);
    app.add_option("--frozen-series-s", s.frozenSeriesSeconds)->check(positive);
    app.add_option("--pollers", s.pollerCounts, "polling host threads per row, e.g. 0,1,4,16")
        ->delimiter(',');
    app.add_option("--poller-cycles", s.pollerCycles)->check(positive);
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
    CLI::App app{"The service benchmarks against the protocol's own pacing.", "kc_bench_service"};
    define(app, settings);
    int parsed = kc::console::parseOrExit(app, std::vector<std::string>(argv + 1, argv + argc));
    if (parsed >= 0) return parsed;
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
    if (wanted(settings, "stop")) ok = kc::bench::measureStopLatency(rig, settings.stops, settings.waitStops) && ok;
    if (wanted(settings, "scale")) {
        if (settings.scalePorts.empty()) settings.scalePorts.push_back(settings.port);
        ok = kc::bench::measureScale(rig, settings.scalePorts, settings.scaleSizes,
                                     settings.scaleServingSeconds, settings.scaleIdleSeconds) &&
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
