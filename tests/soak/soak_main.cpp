// kc_soak: key requests served for a long while through the exports and the
// TCP module against an in-process simulator with its faults switched on
// together: answers never sent, error answers, delayed answers, stretches of
// silence long enough to give a request up, a connection reset every few
// hundred requests, LD, LR and LE records and stray bytes between records,
// records in pieces. Several databases hand out KRN, KRD, KRO and KD
// requests (and a few of an unsupported type), each with a room number of
// its own; the protocol is stopped and started again a few times meanwhile.
//
// Afterwards every request is checked against the host's rules (see
// request_ledger.h), against what the simulator received and answered for
// its room, and against what kc_log's summary reads from the run's own log.
// Prints a summary; exits 1 when any rule was broken. --keep-log 1 leaves
// the run's log files beside the program (for a look with kc_log).
//
//   kc_soak [--requests N] [--databases D] [--restarts R] [--timeout S]
//           [--retry N] [--seed N] [--stall-s N] [--keep-log 0|1]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <filesystem>
#include <vector>

#include "console/command_line.h"
#include "kc_log/day_sources.h"
#include "platform/platform.h"
#include "soak_support.h"

namespace {

using kc::sim::RequestAction;
using kc::soak::SeenRequest;
using kc::hostkit::Episode;
using kc::hostkit::Outcome;

// define repeats these defaults in its help texts, so the two have to be changed together.
struct Arguments {
    int requests = 10000;
    int databases = 3;
    int restarts = 3;
    int timeoutSeconds = 1;
    int retry = 2;
    unsigned seed = 1;
    int stallSeconds = 60;
    int keepLog = 0;
};

// The options, defined once for parsing and for --help.
void define(CLI::App& app, Arguments& a) {
    // Builds a range from the given least value up to 1000000000, so that counts which must not be
    // zero and counts which may be can share it.
    const auto atLeast = [](int least) { return CLI::Range(least, 1000000000); };
    app.add_option("--requests", a.requests, "key requests to serve (default 10000)")
        ->type_name("N")->check(atLeast(1));
    // At least one database is needed, as requests are dealt out modulo their number. 32 is as
    // many as the protocol's table is expected to take.
    app.add_option("--databases", a.databases, "databases to spread them over (default 3)")
        ->type_name("D")->check(CLI::Range(1, 32));
    app.add_option("--restarts", a.restarts, "stops and starts of the protocol meanwhile (default 3)")
        ->type_name("R")->check(atLeast(0));
    app.add_option("--timeout", a.timeoutSeconds, "\"TIMEOUT\" and \"TIMEOUT KR\" in seconds (default 1)")
        ->type_name("S")->check(atLeast(1));
    app.add_option("--retry", a.retry, "\"RETRY\" (default 2)")->type_name("N")->check(atLeast(0));
    app.add_option("--seed", a.seed, "seed of the faults (default 1)")->type_name("N");
    app.add_option("--stall-s", a.stallSeconds, "a run without progress this long is a hang (default 60)")
        ->type_name("N")->check(atLeast(1));
    app.add_option("--keep-log", a.keepLog, "1: leave the event log for a look afterwards")
        ->type_name("0|1")->check(CLI::Range(0, 1));
}

// The periods 97, 13, 173, 89 and 499 are all primes, so faults counted over the same events
// rarely fall together: 13 and 97 first meet at 1261.
kc::sim::Options faults(int retry) {
    kc::sim::Options o;
    o.quiet = true;
    o.answerDelayMs = 2;
    o.dropEvery = 97;
    o.errorEvery = 13;
    o.resetAfter = 173;
    o.linkEndEvery = 89;
    o.linkRecords = true;
    o.strayBytes = true;
    o.splitRecords = true;
    o.splitPauseMs = 0;
    o.silenceEvery = 499;
    // A request is sent once and then resent up to retry times. With a retry of 2 the silence has
    // to cover 3 records in a row, or the last resend would be answered and the request not given
    // up.
    o.silenceLength = retry + 1;
    return o;
}

// What the simulator did for one episode of a request, and what follows.
struct WireTally {
    std::int64_t late = 0;           // answers that came after the module had moved on
    std::int64_t misattributed = 0;  // outcomes that match none of the request's own answers
    std::int64_t lostSends = 0;      // sends the simulator never received
    // Contradictions that no late answer could explain. They fail the run directly, whereas main
    // first weighs misattributed against late.
    std::vector<std::string> problems;
};

// The times of the sends of an episode (each describeRequest precedes its send).
std::vector<std::int64_t> sendTimes(const Episode& e, Outcome outcome) {
    std::vector<std::int64_t> times;
    for (const auto& event : e.events) {
        if (event.op == kc::hostkit::HostOp::Describe) times.push_back(event.atUs);
    }
    // The last describe of a request given up is not followed by a send. With a retry of 2, four
    // describes stand for three sends. The check for empty is needed because pop_back on an empty
    // vector is undefined.
    if (outcome == Outcome::GivenUp && !times.empty()) times.pop_back();
    return times;
}

// Works in two passes: the first assigns each record the simulator received to an episode by room
// and time, the second compares the records of each episode with its sends and with the outcome in
// the ledger.
WireTally checkWire(const kc::hostkit::RequestLedger& ledger, const std::vector<SeenRequest>& seen,
                    int retry) {
    WireTally tally;
    std::vector<Episode> episodes = ledger.episodes();
    // One room can have several episodes, because a request released unfinished at a stop is
    // offered again and fetched anew.
    std::map<std::string, std::vector<std::size_t>> byRoom;  // in fetch order
    for (std::size_t i = 0; i < episodes.size(); ++i) byRoom[episodes[i].room].push_back(i);

    // The pointers refer to elements of seen, which has to stay unchanged until the function
    // returns.
    std::vector<std::vector<const SeenRequest*>> received(episodes.size());
    for (const SeenRequest& s : seen) {
        if (s.action == RequestAction::NotAnswered) continue;  // the simulator stopping
        auto it = byRoom.find(s.room);
        const Episode* owner = nullptr;
        std::size_t ownerIndex = 0;
        if (it != byRoom.end()) {
            // The last episode fetched at or before the record's time wins. With fetches at 100
            // and 500, a record at 300 belongs to the first episode and one at 700 to the second;
            // one at 50 has no owner.
            for (std::size_t index : it->second) {
                if (episodes[index].fetchedUs <= s.atUs) {
                    owner = &episodes[index];
                    ownerIndex = index;
                }
            }
        }
        // Reached for a room that was never fetched as well as for one received before its first
        // fetch.
        if (owner == nullptr) {
            tally.problems.push_back("the simulator received room " + s.room +
                                     " while no such request was out");
            continue;
        }
        received[ownerIndex].push_back(&s);
    }

    for (std::size_t i = 0; i < episodes.size(); ++i) {
        const Episode& e = episodes[i];
        Outcome outcome = ledger.outcomeOf(e);
        std::vector<std::int64_t> sends = sendTimes(e, outcome);
        const auto& got = received[i];
        // More records than sends cannot be matched up. Skipping the episode also keeps the
        // subtraction below from going negative.
        if (got.size() > sends.size()) {
            tally.problems.push_back("room " + e.room + ": the simulator received " +
                                     std::to_string(got.size()) + " records for " +
                                     std::to_string(sends.size()) + " sends");
            continue;
        }
        // A send can get lost when the connection breaks, so this is counted and not held against
        // the run: three sends and two records make one lost.
        tally.lostSends += static_cast<std::int64_t>(sends.size() - got.size());
        bool answeredOk = false, answeredError = false;
        for (std::size_t k = 0; k < got.size(); ++k) {
            const SeenRequest& s = *got[k];
            // Records the simulator left unanswered say nothing about the outcome, though they do
            // count in got.size().
            if (s.action != RequestAction::AnsweredOk && s.action != RequestAction::AnsweredError) continue;
            // Late: the module had sent again, or let the request go, before
            // this answer went out; it is then taken for whatever comes next.
            std::int64_t movedOn = k + 1 < sends.size() ? sends[k + 1] : e.releasedUs;
            // Example: with sends at 0 and 1000 ms, an answer to the first record at 1200 ms is
            // late. For the last send the release of the request is the limit.
            bool late = s.atUs > movedOn;
            if (late) {
                ++tally.late;
                continue;
            }
            // The value has to match too, so an OK meant for something else does not support this
            // outcome.
            if (s.action == RequestAction::AnsweredOk && s.value == e.answerValue) answeredOk = true;
            if (s.action == RequestAction::AnsweredError) answeredError = true;
        }
        switch (outcome) {
            case Outcome::Completed:
                // Not a broken rule by itself, since a late answer to an earlier request may have
                // been taken for this one. main checks whether there were enough late answers.
                if (!answeredOk) ++tally.misattributed;
                break;
            case Outcome::Failed:
            // A KD request that failed and was completed also rests on an error answer, so it is
            // checked like a failed one.
            case Outcome::KdFailedAndCompleted:
                if (!answeredError) ++tally.misattributed;
                break;
            case Outcome::GivenUp:
                // Here a late answer is no excuse: late ones were skipped above, so either flag
                // means that an answer arrived in time and the request should not have been given
                // up.
                if (answeredOk || answeredError) {
                    tally.problems.push_back("room " + e.room +
                                             ": given up although an answer came in time");
                }
                // Giving up takes the first send and all resends, and every one must have arrived:
                // 3 records for a retry of 2.
                if (got.size() != static_cast<std::size_t>(retry) + 1) {
                    tally.problems.push_back("room " + e.room + ": given up after the simulator got " +
                                             std::to_string(got.size()) + " records of it");
                }
                break;
            // Outcomes such as refused or released at a stop make no claim about an answer, so
            // there is nothing to compare.
            default:
                break;
        }
    }
    return tally;
}

// The run's own day files (one, or two across midnight), in day order.
std::vector<kc::kclog::LogFiles> ownLogFiles() {
    namespace fs = std::filesystem;
    fs::path program(kc::platform::executablePath());
    // For a program file kc_soak.exe the prefix is "kc_soak.log.", so logs of other programs in
    // the same directory are left out.
    std::string prefix = program.stem().string() + ".log.";
    std::vector<std::string> paths;
    std::error_code error;
    // With the error code passed in, a directory that cannot be opened gives an empty list and not
    // an exception.
    for (const auto& entry : fs::directory_iterator(program.parent_path(), error)) {
        std::string name = entry.path().filename().string();
        // rfind with position 0 only tests whether the name begins with the prefix.
        if (name.rfind(prefix, 0) == 0) paths.push_back(entry.path().string());
    }
    // The directory is listed in no particular order, so the day order comes from sorting the
    // names.
    std::sort(paths.begin(), paths.end());
    std::vector<kc::kclog::LogFiles> files;
    for (const std::string& p : paths) files.push_back({p, kc::kclog::indexPathFor(p), kc::kclog::Source::Protocol});
    return files;
}

// kc_log's summary of the run's log must count what the host's ledger saw.
std::vector<std::string> checkLogSummary(const kc::hostkit::LedgerSummary& ledger, kc::kclog::ChannelSummary* sum) {
    // The ledger counts the whole run, so the figures of all channels are added up before the two
    // are compared.
    kc::kclog::Notes notes;
    kc::kclog::DaySummary day = kc::kclog::summarise(ownLogFiles(), notes);
    kc::kclog::ChannelSummary total;
    for (const kc::kclog::ChannelSummary& c : day.channels) {
        total.sent += c.sent;
        total.resent += c.resent;
        total.answeredOk += c.answeredOk;
        total.answeredError += c.answeredError;
        total.givenUp += c.givenUp;
        total.refused += c.refused;
        total.releasedAtStop += c.releasedAtStop;
        total.linkStarts += c.linkStarts;
        total.linkBreaks += c.linkBreaks;
    }
    *sum = total;
    std::vector<std::string> problems;
    // Any note kc_log makes while reading the log fails the run, even if all counts agree.
    for (const std::string& n : notes.all()) problems.push_back("kc_log on the run's log: " + n);
    struct Pair {
        const char* what;
        std::int64_t log, ledger;
    };
    // The log counts first sends and resends apart, while the ledger's sends include both. With
    // 108 sends, 8 of them resends, the log must show 100 sent and 8 resent. Link starts and
    // breaks have no counterpart here and are only printed.
    const Pair pairs[] = {
        {"requests sent", total.sent, ledger.sends - ledger.resends},
        {"resent", total.resent, ledger.resends},
        {"answered OK", total.answeredOk, ledger.count(Outcome::Completed)},
        {"answered with an error", total.answeredError,
         ledger.count(Outcome::Failed) + ledger.count(Outcome::KdFailedAndCompleted)},
        {"given up", total.givenUp, ledger.count(Outcome::GivenUp)},
        {"refused", total.refused, ledger.count(Outcome::Refused)},
        {"out at a stop", total.releasedAtStop, ledger.count(Outcome::ReleasedUnfinished)},
    };
    for (const Pair& p : pairs) {
        if (p.log != p.ledger) {
            problems.push_back(std::string("kc_log --summary counts ") + std::to_string(p.log) + " " + p.what +
                               ", the ledger " + std::to_string(p.ledger));
        }
    }
    return problems;
}

void row(const char* name, long long value) { std::printf("  %-34s %12lld\n", name, value); }
void rowText(const char* name, const std::string& value) {
    std::printf("  %-34s %12s\n", name, value.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Arguments a;
    CLI::App app{"The soak: key requests served through the exports against a simulator with faults.",
                 "kc_soak"};
    define(app, a);
    int parsed = kc::console::parseOrExit(app, std::vector<std::string>(argv + 1, argv + argc));
    if (parsed >= 0) return parsed;
    // Needed for the comparison at the end: ownLogFiles takes every file with the program's
    // prefix, so files left by an earlier run would be counted as well.
    kc::soak::removeOwnLogFiles();
    const std::int64_t begin = kc::hostkit::steadyMicros();

    // Declared before the simulator that writes to its sink, so it is destroyed after it.
    kc::soak::SimulatorLog simulatorLog;
    kc::sim::Options options = faults(a.retry);
    // Set before the simulator is built from these options.
    options.requestSink = simulatorLog.sink();
    kc::sim::Simulator simulator(options);
    if (!simulator.start()) {
        std::printf("the simulator cannot listen\n");
        return 1;
    }

    kc::soak::LinkSettings settings;
    settings.port = simulator.port();
    settings.timeoutSeconds = a.timeoutSeconds;
    settings.retry = a.retry;
    // Declared outside the block below, so the requests outlive the run whose databases hand them
    // out.
    std::vector<kc::test::HostRequest> requests = kc::soak::makeRequests(a.requests, 10000, a.seed);
    std::vector<std::string> problems;
    double maxStopMs = 0;
    int restartsDone = 0;
    kc::hostkit::LedgerSummary summary;
    WireTally wire;
    bool stalled = false;
    {
        kc::soak::ProtocolRun run(a.databases, settings);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            run.database(i % run.databaseCount()).queue(requests[i].request());
        }
        if (run.start() != 0) {
            std::printf("protoStart failed\n");
            return 1;
        }
        std::int64_t lastProgressUs = kc::hostkit::steadyMicros();
        // No count can be -1, so the first pass always registers as progress and starts the stall
        // clock afresh.
        std::int64_t lastReleased = -1;
        for (;;) {
            // Finished and released differ: a request released unfinished at a stop moves the
            // second count only. The loop ends on the first, while any release counts as progress.
            std::int64_t finished = run.ledger().finishedCount();
            if (finished >= a.requests) break;
            std::int64_t released = run.ledger().releasedCount();
            if (released != lastReleased) {
                lastReleased = released;
                lastProgressUs = kc::hostkit::steadyMicros();
            } else if (kc::soak::millisecondsSince(lastProgressUs) > a.stallSeconds * 1000.0) {
                stalled = true;
                problems.push_back("no request released for " + std::to_string(a.stallSeconds) +
                                   " s; " + std::to_string(finished) + " of " +
                                   std::to_string(a.requests) + " finished");
                break;
            }
            // Spreads the restarts evenly: 10000 requests and 3 restarts put them at 2500, 5000
            // and 7500 finished. The multiplication is done in 64 bits, as the product can exceed
            // an int. If the requests run out first, fewer restarts take place.
            if (restartsDone < a.restarts &&
                finished >= static_cast<std::int64_t>(a.requests) * (restartsDone + 1) / (a.restarts + 1)) {
                maxStopMs = std::max(maxStopMs, run.stop());
                ++restartsDone;
                if (run.start() != 0) {
                    // Leaves only the loop, so the run is still stopped, destroyed and checked
                    // below.
                    problems.push_back("protoStart failed after a stop");
                    break;
                }
            }
            kc::platform::sleepMs(20);
        }
        // The protocol goes first, so its stop meets a simulator that is still running. With both
        // ended, the ledger and the simulator's log no longer change while they are checked.
        maxStopMs = std::max(maxStopMs, run.stop());
        maxStopMs = std::max(maxStopMs, run.destroy());
        simulator.stop();

        std::vector<std::string> rules = run.ledger().check(false, &summary);
        problems.insert(problems.end(), rules.begin(), rules.end());
        // Releases at a stop are left out of the sum because such a request comes back. 10000
        // requests with 3 released at stops make 10003 episodes but still 10000 final outcomes. A
        // stalled run has already been reported.
        if (summary.count(Outcome::Completed) + summary.count(Outcome::Failed) +
                summary.count(Outcome::KdFailedAndCompleted) + summary.count(Outcome::GivenUp) +
                summary.count(Outcome::Refused) != a.requests && !stalled) {
            problems.push_back("not every request reached an outcome exactly once");
        }
        if (run.queued() != 0 && !stalled) problems.push_back("requests left in the host's queues");
        wire = checkWire(run.ledger(), simulatorLog.all(), a.retry);
        problems.insert(problems.end(), wire.problems.begin(), wire.problems.end());
        // Each late answer can explain at most one wrong outcome: 3 of them with 3 late answers
        // pass, 4 with 3 do not.
        if (wire.misattributed > wire.late) {
            problems.push_back(std::to_string(wire.misattributed) +
                               " outcomes match none of their request's answers, with only " +
                               std::to_string(wire.late) + " late answers to explain them");
        }
    }
    // maxStopMs covers the stops at restarts, the last stop and the delete.
    if (maxStopMs > 10000) problems.push_back("a stop took longer than 10 s");
    kc::kclog::ChannelSummary fromLog;
    // Comes after the block in which the run was destroyed, so the log is read when the run no
    // longer writes to it.
    std::vector<std::string> logProblems = checkLogSummary(summary, &fromLog);
    problems.insert(problems.end(), logProblems.begin(), logProblems.end());

    kc::sim::Counters c = simulator.counters();
    const double seconds = kc::soak::millisecondsSince(begin) / 1000.0;
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    char stop[32];
    std::snprintf(stop, sizeof stop, "%.0f ms", maxStopMs);

    std::printf("\nsoak: %d requests over %d databases, TIMEOUT %d s, RETRY %d, FREQ 0\n", a.requests,
                a.databases, a.timeoutSeconds, a.retry);
    row("requests", a.requests);
    row("fetched (episodes)", summary.episodes);
    row("completed", summary.count(Outcome::Completed));
    row("failed (KR answered with an error)", summary.count(Outcome::Failed));
    row("KD failed and completed", summary.count(Outcome::KdFailedAndCompleted));
    row("given up", summary.count(Outcome::GivenUp));
    row("refused (unsupported type)", summary.count(Outcome::Refused));
    row("released at a stop, offered again", summary.count(Outcome::ReleasedUnfinished));
    row("sends", summary.sends);
    row("resends", summary.resends);
    row("simulator: records received", c.requests);
    row("simulator: answered OK", c.answersOk);
    row("simulator: answered with an error", c.answersError);
    row("simulator: not answered", c.dropped);
    row("simulator: connections reset", c.resetBySimulator);
    row("connections", c.connections);
    // Each start accounts for one connection: 12 connections with 3 restarts leave 8
    // reconnections.
    row("reconnections (not after a start)", c.connections - (restartsDone + 1));
    row("protocol restarts", restartsDone);
    rowText("longest stop", stop);
    row("late answers", wire.late);
    row("answers taken for another request", wire.misattributed);
    row("sends lost on a broken connection", wire.lostSends);
    row("kc_log: sent, resent", fromLog.sent + fromLog.resent);
    row("kc_log: answered OK / with an error", fromLog.answeredOk + fromLog.answeredError);
    row("kc_log: given up, refused", fromLog.givenUp + fromLog.refused);
    row("kc_log: link starts", fromLog.linkStarts);
    row("kc_log: link breaks", fromLog.linkBreaks);
    row("kc_log counts that differ from the ledger", static_cast<long long>(logProblems.size()));
    rowText("time", time);
    row("peak memory (kB)", kc::soak::peakMemoryKb());
    row("broken rules", static_cast<long long>(problems.size()));
    std::fflush(stdout);

    // A failed run returns before the removal below, so its log files remain whatever --keep-log
    // says.
    if (kc::soak::report("soak FAILED", problems) > 0) return 1;
    if (a.keepLog == 0) kc::soak::removeOwnLogFiles();
    std::printf("soak passed\n");
    return 0;
}
