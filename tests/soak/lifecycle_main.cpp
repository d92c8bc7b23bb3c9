// kc_lifecycle: starting and stopping, again and again, through the exports
// with the TCP module against in-process simulators, while host threads
// keep asking protoIsConnected and registering databases, and requests are
// being served:
//   1. one instance started and stopped --cycles times; four threads call
//      protoIsConnected and one protoAddDatabase throughout;
//   2. --deletes running instances deleted with protoDelete;
//   3. --instances instances in one process, each with a simulator of its
//      own, each started and stopped --instance-cycles times on a thread of
//      its own, all at once.
// Every start must succeed, every stop and delete return within 10 s (a
// watchdog ends the process after 60 s), and every request handed out be
// released by the end with the host's rules kept. Prints the figures; exits
// 1 when a rule was broken.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console/command_line.h"
#include "platform/platform.h"
#include "soak_support.h"

namespace {

using kc::soak::HangWatch;
using kc::soak::ProtocolRun;

// A stop or delete above this is entered as a problem and the run goes on. It lies well under
// kHangLimitSeconds, so a call that returns after, say, 15 s is still reported with its time.
constexpr double kStopLimitMs = 10000;
constexpr int kHangLimitSeconds = 60;

// The help texts in define spell these defaults out again, so a changed value has to be changed
// there too.
struct Arguments {
    int cycles = 1000;
    int deletes = 20;
    int instances = 3;
    int instanceCycles = 50;
};

// The options, defined once for parsing and for --help.
void define(CLI::App& app, Arguments& a) {
    // Zero is allowed. With --cycles 0 nothing is started or stopped, yet the spare databases are
    // still all offered and 31 of them must still be accepted.
    const auto count = CLI::Range(0, 1000000000);
    app.add_option("--cycles", a.cycles, "start and stop cycles (default 1000)")->type_name("N")->check(count);
    app.add_option("--deletes", a.deletes, "deletes of a running instance (default 20)")
        ->type_name("N")->check(count);
    // The main thread watches its calls in slot 0 and instance i in slot 1 + i, so with this cap
    // the highest slot in use is kSlots - 2.
    app.add_option("--instances", a.instances, "instances at once (default 3)")
        ->type_name("N")->check(CLI::Range(0, HangWatch::kSlots - 2));
    app.add_option("--instance-cycles", a.instanceCycles, "cycles of each instance (default 50)")
        ->type_name("N")->check(count);
}

// The instance threads of the third phase add to one of these together, hence the mutex. main
// reads longest without it, which is sound because those threads have been joined by then.
struct StopTimes {
    std::mutex mutex;
    double longest = 0;
    double total = 0;
    long count = 0;
    void add(double ms) {
        std::lock_guard<std::mutex> guard(mutex);
        longest = std::max(longest, ms);
        total += ms;
        ++count;
    }
    // Without a single stop, as with zero cycles, the mean is 0 and not a division by zero.
    double mean() {
        std::lock_guard<std::mutex> guard(mutex);
        return count > 0 ? total / count : 0;
    }
};

// Collects broken rules from the main thread and the helper threads without stopping the run, so
// one run can show several. main reads list directly, after the threads have ended.
struct Problems {
    std::mutex mutex;
    std::vector<std::string> list;
    void add(const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex);
        list.push_back(text);
    }
    void add(const std::vector<std::string>& more) {
        for (const std::string& text : more) add(text);
    }
};

kc::sim::Options quietSimulator(bool withFaults) {
    kc::sim::Options o;
    o.quiet = true;
    if (withFaults) {
        // The periods 7, 5 and 11 have no common factor, so faults counted over the same events
        // seldom coincide: 7 and 5 first meet at 35.
        o.dropEvery = 7;
        o.errorEvery = 5;
        o.linkEndEvery = 11;
        o.strayBytes = true;
    }
    return o;
}

// Waits in one of a few ways between a start and its stop, so that stops
// meet the thread opening, initialising the link, serving and waiting.
void pause(ProtocolInstance* instance, int cycle, std::mt19937& random) {
    // Four cycles in a row go through all four waits. Case 0 stops directly after the start, when
    // the thread may hardly have begun.
    switch (cycle % 4) {
        case 0:
            break;
        case 1:
            kc::platform::sleepMs(static_cast<int>(random() % 50));
            break;
        case 2:
            // Waits at most about 5 s (500 times 10 ms) for the link. If it does not come up,
            // nothing is reported and the stop is simply tried in that state.
            for (int i = 0; i < 500 && !protoIsConnected(instance); ++i) kc::platform::sleepMs(10);
            kc::platform::sleepMs(static_cast<int>(random() % 30));
            break;
        default:
            // Between 100 and 299 ms.
            kc::platform::sleepMs(100 + static_cast<int>(random() % 200));
            break;
    }
}

// Deals the requests out in turn: with two databases, requests 0, 2 and 4 go to the first and 1, 3
// and 5 to the second. The callers do this before they start the protocol.
void queueRequests(ProtocolRun& run, std::vector<kc::test::HostRequest>& requests) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
        run.database(i % run.databaseCount()).queue(requests[i].request());
    }
}

// Puts the phase in front of each broken rule, since all phases share one list. The callers
// destroy the run first, so that whatever the deletion still released is in the ledger.
void checkLedger(ProtocolRun& run, const char* phase, Problems& problems,
                 kc::hostkit::LedgerSummary* summary) {
    for (const std::string& p : run.ledger().check(false, summary)) {
        problems.add(std::string(phase) + ": " + p);
    }
}

struct CyclesResult {
    long cycles = 0;
    long connectedCalls = 0, connectedTrue = 0;
    long added = 0, refused = 0;
    kc::hostkit::LedgerSummary summary;
};

// The calling thread does the starts and stops while four threads ask for the link state and one
// registers databases on the same instance. If the simulator cannot listen, the result stays all
// zero and the problem entered makes the program exit with 1.
CyclesResult startStopCycles(const Arguments& a, HangWatch& watch, StopTimes& stops, Problems& problems) {
    CyclesResult result;
    kc::sim::Simulator simulator(quietSimulator(true));
    if (!simulator.start()) {
        problems.add("cycles: the simulator cannot listen");
        return result;
    }
    kc::soak::LinkSettings settings;
    settings.port = simulator.port();
    settings.retry = 1;
    // One database from the outset and 40 spares for the adder thread. That is more than the table
    // of 32 takes: 31 spares fit beside the first database and 9 are refused.
    ProtocolRun run(1, settings, 40);
    std::vector<kc::test::HostRequest> requests = kc::soak::makeRequests(a.cycles * 2 + 10, 20000, 7);
    queueRequests(run, requests);
    std::vector<kc::test::HostRequest> spareRequests = kc::soak::makeRequests(80, 90000, 8);
    // Two requests for each of the 40 spares, queued before the adder thread starts, so a database
    // registered in mid-run has work to hand out.
    for (std::size_t i = 0; i < spareRequests.size(); ++i) {
        run.spare(i % run.spareCount()).queue(spareRequests[i].request());
    }

    std::atomic<bool> done{false};
    std::atomic<long> calls{0}, connected{0}, added{0}, refused{0};
    std::vector<std::thread> askers;
    // These threads ask without a pause, so their calls fall into starts and stops as well as into
    // the time between them.
    for (int t = 0; t < 4; ++t) {
        askers.emplace_back([&] {
            while (!done) {
                ++calls;
                if (protoIsConnected(run.instance())) ++connected;
            }
        });
    }
    std::thread adder([&] {
        std::size_t next = 0;
        // Every spare is offered, however short the run.
        while (!done || next < run.spareCount()) {
            if (next < run.spareCount()) {
                kc::hostkit::LedgerDatabase& db = run.spare(next);
                int rc = protoAddDatabase(run.instance(), db.record(), db.id().low, db.id().high);
                // The first pass offers each spare once, and the result decides which counter goes
                // up. added must come to 31 at the end.
                ++(rc == 0 ? added : refused);
                ++next;
            } else {
                // The table is full by now: every further add is refused.
                kc::hostkit::LedgerDatabase& db = run.spare(next % run.spareCount());
                if (protoAddDatabase(run.instance(), db.record(), db.id().low, db.id().high) != 0) {
                    ++refused;
                } else {
                    problems.add("cycles: a 33rd database was registered");
                }
            }
            // At 50 ms apart the 40 offers spread over about 2 s, so that registrations meet many
            // starts and stops. After that a further add is tried every 20 ms.
            kc::platform::sleepMs(next < run.spareCount() ? 50 : 20);
        }
    });

    // The fixed seed gives the same sequence of random waits in every run.
    std::mt19937 random(11);
    for (int cycle = 0; cycle < a.cycles; ++cycle) {
        // Only the call itself lies between begin and end; the wait in pause is not watched. A
        // failed start is noted and the cycle still goes on to its stop.
        watch.begin(0, "protoStart");
        int rc = run.start();
        watch.end(0);
        if (rc != 0) problems.add("cycles: protoStart failed in cycle " + std::to_string(cycle));
        pause(run.instance(), cycle, random);
        watch.begin(0, "protoStop");
        double ms = run.stop();
        watch.end(0);
        stops.add(ms);
        if (ms > kStopLimitMs) problems.add("cycles: a stop took " + std::to_string(ms) + " ms");
        ++result.cycles;
    }
    // The order matters: the five threads use the instance until they have seen done, so they must
    // be joined before destroy deletes it.
    done = true;
    for (auto& t : askers) t.join();
    adder.join();
    watch.begin(0, "protoDelete");
    run.destroy();
    watch.end(0);
    checkLedger(run, "cycles", problems, &result.summary);
    result.connectedCalls = calls;
    result.connectedTrue = connected;
    result.added = added;
    result.refused = refused;
    // 31 is the table's 32 places less the one taken by the run's first database.
    if (result.added != 31) problems.add("cycles: " + std::to_string(result.added) + " databases added, not 31");
    return result;
}

// Deletes instances that were started and not stopped. Each turn builds a new run over the same 40
// requests, while one simulator without faults serves them all. Returns the longest delete in ms
// and adds the finished requests to *finished.
double deleteRunning(const Arguments& a, HangWatch& watch, Problems& problems, long* finished) {
    double longest = 0;
    kc::sim::Simulator simulator(quietSimulator(false));
    if (!simulator.start()) {
        problems.add("deletes: the simulator cannot listen");
        return 0;
    }
    kc::soak::LinkSettings settings;
    settings.port = simulator.port();
    std::vector<kc::test::HostRequest> requests = kc::soak::makeRequests(40, 30000, 9);
    for (int k = 0; k < a.deletes; ++k) {
        ProtocolRun run(2, settings);
        queueRequests(run, requests);
        if (run.start() != 0) problems.add("deletes: protoStart failed");
        // Spreads the deletes over the first 250 ms after a start: 0, 37, 74 and so on up to 222,
        // then 259 % 250 = 9. No delay repeats within 250 deletes.
        kc::platform::sleepMs((k * 37) % 250);
        watch.begin(0, "protoDelete of a running instance");
        double ms = run.destroy();
        watch.end(0);
        longest = std::max(longest, ms);
        if (ms > kStopLimitMs) problems.add("deletes: a delete took " + std::to_string(ms) + " ms");
        kc::hostkit::LedgerSummary summary;
        checkLedger(run, "deletes", problems, &summary);
        *finished += summary.episodes - summary.count(kc::hostkit::Outcome::ReleasedUnfinished);
    }
    return longest;
}

struct SideBySide {
    long cycles = 0;
    long finished = 0;
};

// Sets up all simulators and runs first and only then starts the threads, so the vectors no longer
// change while threads index them.
SideBySide instancesSideBySide(const Arguments& a, HangWatch& watch, StopTimes& stops,
                               Problems& problems) {
    SideBySide result;
    // Declared before the runs and therefore destroyed after them, so a run does not outlive the
    // simulator it connects to.
    std::vector<std::unique_ptr<kc::sim::Simulator>> simulators;
    std::vector<std::unique_ptr<ProtocolRun>> runs;
    std::vector<std::vector<kc::test::HostRequest>> requests;
    for (int i = 0; i < a.instances; ++i) {
        // Instances 1, 3 and so on get a simulator with faults, the even ones a simulator without,
        // so both kinds run at the same time.
        simulators.push_back(std::make_unique<kc::sim::Simulator>(quietSimulator(i % 2 == 1)));
        // Returning here is possible because no thread has been started yet that would have to be
        // joined.
        if (!simulators.back()->start()) {
            problems.add("instances: a simulator cannot listen");
            return result;
        }
        kc::soak::LinkSettings settings;
        settings.port = simulators.back()->port();
        settings.retry = 1;
        runs.push_back(std::make_unique<ProtocolRun>(2, settings));
        requests.push_back(kc::soak::makeRequests(a.instanceCycles * 3 + 10, 40000 + 10000 * i, 20 + i));
        queueRequests(*runs.back(), requests.back());
    }
    std::atomic<bool> done{false};
    std::thread asker([&] {
        // Goes round the instances in turn, so each is asked for its state while its own thread
        // starts and stops it.
        for (std::size_t k = 0; !done; ++k) protoIsConnected(runs[k % runs.size()]->instance());
    });
    std::atomic<long> cycles{0};
    std::vector<std::thread> hosts;
    for (int i = 0; i < a.instances; ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs. The
        // rest is shared by reference and outlives the threads, which are joined below.
        hosts.emplace_back([&, i] {
            // A generator for each thread, as std::mt19937 may not be used from several threads
            // without a lock.
            std::mt19937 random(100 + i);
            ProtocolRun& run = *runs[i];
            for (int cycle = 0; cycle < a.instanceCycles; ++cycle) {
                watch.begin(1 + i, "protoStart of one of several instances");
                int rc = run.start();
                watch.end(1 + i);
                if (rc != 0) problems.add("instances: protoStart failed");
                // Adding i shifts the kind of wait: in cycle 0 instance 0 stops at once, instance
                // 1 after a short random wait and instance 2 once it is connected.
                pause(run.instance(), cycle + i, random);
                watch.begin(1 + i, "protoStop of one of several instances");
                double ms = run.stop();
                watch.end(1 + i);
                stops.add(ms);
                if (ms > kStopLimitMs) problems.add("instances: a stop took " + std::to_string(ms) + " ms");
                ++cycles;
            }
        });
    }
    // The asker is ended after the hosts, so it asks until the last stop, and before the runs are
    // destroyed, since it uses their instances.
    for (auto& t : hosts) t.join();
    done = true;
    asker.join();
    for (auto& run : runs) {
        run->destroy();
        kc::hostkit::LedgerSummary summary;
        checkLedger(*run, "instances", problems, &summary);
        // An episode released unfinished at a stop does not count as finished work.
        result.finished += summary.episodes - summary.count(kc::hostkit::Outcome::ReleasedUnfinished);
    }
    result.cycles = cycles;
    return result;
}

void row(const char* name, const std::string& value) { std::printf("  %-40s %14s\n", name, value.c_str()); }
std::string number(long long n) { return std::to_string(n); }
std::string ms(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", value);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments a;
    CLI::App app{"The lifecycle stress: starts, stops and deletes of instances, watched for hangs.",
                 "kc_lifecycle"};
    define(app, a);
    int parsed = kc::console::parseOrExit(app, std::vector<std::string>(argv + 1, argv + argc));
    // A negative result means go on; anything else is the exit code.
    if (parsed >= 0) return parsed;
    kc::soak::removeOwnLogFiles();
    const std::int64_t begin = kc::hostkit::steadyMicros();
    // One watch serves all three phases, which run one after another, so the main thread can use
    // slot 0 in each.
    HangWatch watch(kHangLimitSeconds);
    Problems problems;
    StopTimes cycleStops, instanceStops;

    CyclesResult cycles = startStopCycles(a, watch, cycleStops, problems);
    long deletedFinished = 0;
    double longestDelete = deleteRunning(a, watch, problems, &deletedFinished);
    SideBySide side = instancesSideBySide(a, watch, instanceStops, problems);

    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", kc::soak::millisecondsSince(begin) / 1000.0);
    std::printf("\nlifecycle:\n");
    row("start/stop cycles of one instance", number(cycles.cycles));
    row("  longest stop", ms(cycleStops.longest));
    row("  mean stop", ms(cycleStops.mean()));
    row("  protoIsConnected calls (true)",
        number(cycles.connectedCalls) + " (" + number(cycles.connectedTrue) + ")");
    row("  databases added, adds refused", number(cycles.added) + ", " + number(cycles.refused));
    row("  requests finished",
        number(cycles.summary.episodes - cycles.summary.count(kc::hostkit::Outcome::ReleasedUnfinished)));
    row("  released unfinished at a stop",
        number(cycles.summary.count(kc::hostkit::Outcome::ReleasedUnfinished)));
    row("running instances deleted", number(a.deletes));
    row("  longest delete", ms(longestDelete));
    row("  requests finished", number(deletedFinished));
    row("instances side by side", number(a.instances));
    row("  start/stop cycles", number(side.cycles));
    row("  longest stop", ms(instanceStops.longest));
    row("  requests finished", number(side.finished));
    row("time", time);
    row("peak memory (kB)", number(kc::soak::peakMemoryKb()));
    row("broken rules", number(static_cast<long long>(problems.list.size())));
    std::fflush(stdout);
    // Leaving here keeps the log files of a failed run; they are removed only when it passed.
    if (kc::soak::report("lifecycle FAILED", problems.list) > 0) return 1;
    kc::soak::removeOwnLogFiles();
    std::printf("lifecycle passed\n");
    return 0;
}
