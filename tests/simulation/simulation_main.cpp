// kc_simulation: a hotel's days, drawn from seeds, on simulated time, run
// against the real module; and the sweep that fails every counted system
// call and nothrow allocation of four short scenarios in turn. Every
// failing run prints one command that replays it. Exits 1 when any
// invariant broke (known faults only count with --strict). Its report goes
// to the error stream: the standard output carries what the module itself
// prints there (that it cannot open its log, say).
//
//   kc_simulation --seed 7 --seeds 20 --days 1      seeds 7..26, a day each
//   kc_simulation --seed 7 --instances 3            a central host's three instances
//   kc_simulation --minutes 60                      new seeds for an hour
//   kc_simulation --sweep                           the fail-in-turn sweep
//   kc_simulation --scenario day-change --slot write --nth 3 --error 28
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "console/command_line.h"
#include "hotel_run.h"
#include "platform/platform.h"
#include "test_paths.h"

namespace {

using namespace kc::simulation;

struct Arguments {
    std::uint64_t seed = 1;
    int seeds = 1;
    int instances = 1;
    double days = 1.0;
    double minutes = 0;
    bool sweep = false;
    std::string scenario;
    std::string slot;
    long nth = 0;
    int error = 5;
    bool strict = false;
    bool oneError = false;
    bool tcp = false;
    bool memory = false;
};

std::string program = "kc_simulation";

// A folder of its own for each run's log; removed after a run that passed.
std::string logFolder() {
    static long runs = 0;
    return kc::test::binaryDirectory() + "simulation_logs" + kc::platform::pathSeparator +
           std::to_string(kc::platform::processId()) + "-" + std::to_string(++runs) +
           kc::platform::pathSeparator;
}

void removeFolder(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// Prints what broke; true when the run counts as failed.
bool reportRun(const RunResult& r, const std::string& replay, const Arguments& a) {
    for (const auto& known : r.knownFaults) {
        std::fprintf(stderr, "  known fault (%ld times): %s\n", known.second, known.first.c_str());
    }
    for (std::size_t i = 0; i < r.violations.size() && i < 20; ++i) {
        std::fprintf(stderr, "  VIOLATION: %s\n", r.violations[i].text.c_str());
    }
    const bool failed = !r.violations.empty() || (a.strict && !r.knownFaults.empty());
    if (!r.violations.empty() && !r.trace.empty()) {
        std::fprintf(stderr, "  the last steps before the first violation:\n");
        for (const auto& line : r.trace) std::fprintf(stderr, "    %s\n", line.c_str());
    }
    if (failed || !r.knownFaults.empty()) std::fprintf(stderr, "  replay: %s %s\n", program.c_str(), replay.c_str());
    return failed;
}

int runSeeds(const Arguments& a) {
    using Clock = std::chrono::steady_clock;
    const auto began = Clock::now();
    const auto cpuBegan = std::clock();
    double days = 0;
    int failures = 0, runs = 0;
    long requests = 0;
    for (std::uint64_t seed = a.seed;; ++seed) {
        if (a.minutes <= 0 && runs >= a.seeds) break;
        if (a.minutes > 0 &&
            std::chrono::duration<double>(Clock::now() - began).count() > a.minutes * 60) {
            break;
        }
        RunSettings s;
        s.seed = seed;
        s.days = a.days;
        s.instances = a.instances;
        s.tcp = a.tcp;
        s.memory = a.memory;
        s.logFolder = logFolder();
        RunResult r = runHotel(s);
        ++runs;
        if (r.violations.empty()) removeFolder(s.logFolder);
        days += r.simulatedDays;
        requests += r.requests;
        std::fprintf(stderr, "seed %llu: %.2f days, %ld requests (%ld completed, %ld failed, %ld given up, "
                    "%ld released at a stop), %ld stops (longest %lld ms), %ld link starts, %ld noise\n",
                    static_cast<unsigned long long>(seed), r.simulatedDays, r.requests, r.completed,
                    r.failed, r.givenUp, r.releasedAtStop, r.stops,
                    static_cast<long long>(r.longestStopMs), r.handshakes, r.noise);
        if (r.heapAtMidnight.size() >= 2) {
            long long most = 0;
            for (long long bytes : r.heapAtMidnight) most = std::max(most, bytes - r.heapAtMidnight.front());
            std::fprintf(stderr, "  heap at %zu midnights: the first %lld bytes, the last %lld, at most %lld above the first\n",
                         r.heapAtMidnight.size(), r.heapAtMidnight.front(), r.heapAtMidnight.back(), most);
        }
        char replay[128];
        std::snprintf(replay, sizeof replay, "--seed %llu --days %g --instances %d%s%s",
                      static_cast<unsigned long long>(seed), a.days, a.instances, a.tcp ? " --tcp" : "",
                      a.memory ? " --memory" : "");
        if (reportRun(r, replay, a)) ++failures;
        std::fflush(stderr);
    }
    const double cpuMinutes = static_cast<double>(std::clock() - cpuBegan) / CLOCKS_PER_SEC / 60;
    std::fprintf(stderr, "%d seed(s), %.1f simulated days, %ld requests, %.1f days per CPU minute; %d failed\n",
                runs, days, requests, cpuMinutes > 0 ? days / cpuMinutes : 0.0, failures);
    return failures == 0 ? 0 : 1;
}

Scenario scenarioByName(const std::string& name) {
    for (Scenario s : {Scenario::ServedRequest, Scenario::StartStop, Scenario::DayChange,
                       Scenario::LinkRestart}) {
        if (name == scenarioName(s)) return s;
    }
    return Scenario::Drawn;
}

const char* slotLabel(int slot) {
    if (slot == kAllocationSlot) return "allocation";
    return slot >= kFirstSocketSlot ? socketSlotName(slot - kFirstSocketSlot) : slotName(slot);
}

int slotByName(const std::string& name) {
    for (int slot = 0; slot < kAllSlots; ++slot) {
        if (name == slotLabel(slot)) return slot;
    }
    return -1;
}

// The errors slot fails with in turn (one: EIO and the first of a socket
// slot's), and whether the slot is swept on the route at all: the socket
// slots on the TCP route, the system's slots on the script module's, the
// allocations on both.
std::vector<int> sweptErrors(int slot, bool tcp, bool oneError) {
    std::vector<int> errors;
    if (slot == kAllocationSlot || slot == kStartThread) {
        errors = {0};
    } else if (slot >= kFirstSocketSlot) {
        if (tcp) errors = socketSlotErrors(slot - kFirstSocketSlot);
    } else if (!tcp) {
        errors.assign(kFileErrors, kFileErrors + kFileErrorCount);
    }
    if (oneError && errors.size() > 1) errors.resize(1);
    return errors;
}

// One sweep case: the scenario with the nth call of slot failing.
bool sweepCase(Scenario scenario, bool tcp, int slot, long n, int error, const Arguments& a, long* injected) {
    RunSettings s;
    s.scenario = scenario;
    s.tcp = tcp;
    s.failSlot = slot;
    s.failAt = n;
    s.failError = error;
    s.logFolder = logFolder();
    RunResult r = runHotel(s);
    if (r.violations.empty()) removeFolder(s.logFolder);
    if (r.injected) ++*injected;
    if (r.violations.empty() && (!a.strict || r.knownFaults.empty())) return false;
    std::fprintf(stderr, "%s%s, %s call %ld failing (error %d):\n", scenarioName(scenario), tcp ? " over TCP" : "",
                 slotLabel(slot), n, error);
    char replay[160];
    std::snprintf(replay, sizeof replay, "--scenario %s --slot %s --nth %ld --error %d%s",
                  scenarioName(scenario), slotLabel(slot), n, error, tcp ? " --tcp" : "");
    return reportRun(r, replay, a);
}

// The four scenarios through the script module (the system's slots and the
// allocations), then through the TCP module (the socket slots and the
// allocations, the TCP module's among them).
int runSweep(const Arguments& a) {
    int failures = 0;
    long cases = 0, injected = 0;
    for (bool tcp : {false, true}) {
        for (Scenario scenario : {Scenario::ServedRequest, Scenario::StartStop, Scenario::DayChange,
                                  Scenario::LinkRestart}) {
            RunSettings counting;
            counting.scenario = scenario;
            counting.tcp = tcp;
            counting.logFolder = logFolder();
            RunResult base = runHotel(counting);
            if (base.violations.empty()) removeFolder(counting.logFolder);
            if (reportRun(base, std::string("--scenario ") + scenarioName(scenario) + (tcp ? " --tcp" : ""), a)) {
                ++failures;
            }
            std::fprintf(stderr, "%s%s:", scenarioName(scenario), tcp ? " over TCP" : "");
            for (int slot = 0; slot < kAllSlots; ++slot) {
                if (!sweptErrors(slot, tcp, true).empty()) std::fprintf(stderr, " %s %ld", slotLabel(slot), base.calls[slot]);
            }
            std::fprintf(stderr, "\n");
            std::fflush(stderr);
            for (int slot = 0; slot < kAllSlots; ++slot) {
                const std::vector<int> errors = sweptErrors(slot, tcp, a.oneError);
                for (long n = 1; n <= base.calls[slot]; ++n) {
                    for (int error : errors) {
                        ++cases;
                        if (sweepCase(scenario, tcp, slot, n, error, a, &injected)) ++failures;
                    }
                }
            }
        }
    }
    std::fprintf(stderr, "sweep: %ld (slot, N, error) cases, %ld failures injected; %d failed\n", cases,
                injected, failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments a;
    CLI::App app("A hotel's days on simulated time against the module, and the fail-in-turn sweep");
    app.add_option("--seed", a.seed, "the first seed (default 1)")->type_name("N");
    app.add_option("--seeds", a.seeds, "how many seeds, one run each (default 1)")->type_name("N");
    app.add_option("--days", a.days, "simulated days per run (default 1)")->type_name("D");
    app.add_option("--instances", a.instances,
                   "protocol instances in the one process, each with its own keycard system (1-4, default 1)")
        ->type_name("N")
        ->check(CLI::Range(1, 4));
    app.add_option("--minutes", a.minutes, "new seeds until this much real time has passed")
        ->type_name("M");
    app.add_flag("--sweep", a.sweep, "fail every counted call of the four scenarios in turn");
    app.add_option("--scenario", a.scenario,
                   "one sweep scenario: served-request, start-stop, day-change, link-restart")
        ->type_name("NAME");
    app.add_option("--slot", a.slot, "with --scenario: the slot to fail (startThread, openExclusive, "
                                     "write, ..., allocation; with --tcp socketOpen, connect, wait, receive, send, ...)")
        ->type_name("NAME");
    app.add_option("--nth", a.nth, "with --slot: which call fails (1 the first)")->type_name("N");
    app.add_option("--error", a.error, "with --slot: the error number it gives (default 5)")->type_name("E");
    app.add_flag("--strict", a.strict, "known faults fail the run too");
    app.add_flag("--one-error", a.oneError, "with --sweep: each slot fails with its first error only");
    app.add_flag("--tcp", a.tcp, "the keycard system through the TCP module on a scripted network");
    app.add_flag("--memory", a.memory,
                 "read the heap at every simulated midnight: it may not grow past the first reading");
    std::vector<std::string> args(argv + 1, argv + argc);
    int exit = kc::console::parseOrExit(app, args);
    if (exit >= 0) return exit;

    if (a.sweep) return runSweep(a);
    if (!a.scenario.empty()) {
        Scenario scenario = scenarioByName(a.scenario);
        int slot = a.slot.empty() ? -1 : slotByName(a.slot);
        long injected = 0;
        RunSettings s;
        s.scenario = scenario;
        s.failSlot = slot;
        s.failAt = a.nth;
        s.failError = a.error;
        s.tcp = a.tcp;
        s.logFolder = logFolder();
        RunResult r = runHotel(s);
        (void)injected;
        std::fprintf(stderr, "%s: %ld requests, injected %s\n", scenarioName(scenario), r.requests,
                    r.injected ? "yes" : "no");
        return reportRun(r, "", a) ? 1 : 0;
    }
    return runSeeds(a);
}
