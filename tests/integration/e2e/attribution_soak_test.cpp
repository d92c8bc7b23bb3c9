// The randomised run: lanes of one simulator and one protocol instance each,
// answer delays drawn around TIMEOUT KR, stops and keycard-system restarts
// at random moments, a released request offered again as a host does. No
// outcome the host is told may rest on an answer the simulator gave to
// another record. KC_ATTRIBUTION_SOAK_REQUESTS sets the number of requests
// (a few dozen by default, 2000 and more for the long run); the counts are
// printed at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "attribution_check.h"
#include "fake_host.h"
#include "hostkit/protocol_module.h"
#include "key_request_builder.h"
#include "simulator.h"
#include "test_paths.h"
#include "wait.h"

namespace {

using kc::test::FakeDatabase;
using kc::test::HostRequest;
using kc::test::RequestBuilder;
namespace check = kc::test::attribution;

constexpr int kLanes = 8;
constexpr std::int64_t kLaneLimitMs = 30 * 60 * 1000;

// Each lane thread fills an element of its own and the test reads them after the join, so no lock
// is needed.
struct LaneCounts {
    std::int64_t requests = 0, completed = 0, failed = 0, givenUp = 0, fetches = 0;
    std::int64_t stops = 0, stopsWithARequestOut = 0, stopsThatWaited = 0, longestStopMs = 0, linkBreaks = 0;
    std::int64_t resends = 0, duplicates = 0, sent = 0;
    std::vector<std::string> problems;
};

int requestCount() {
    const char* value = std::getenv("KC_ATTRIBUTION_SOAK_REQUESTS");
    int n = value != nullptr ? std::atoi(value) : 0;
    // atoi gives 0 for text that is no number, so unset, zero, negative and unreadable values all
    // end at 48, which is 6 requests for each of the 8 lanes.
    return n > 0 ? n : 48;
}

// The answers file of a lane: every request has a room of its own, with a
// delay drawn around TIMEOUT KR (1 s) and an error text of its own.
std::string drawAnswers(int lane, int count, std::mt19937& random) {
    std::string lines;
    std::uniform_int_distribution<int> percent(0, 99);
    for (int i = 0; i < count; ++i) {
        int p = percent(random);
        // About 55 in 100 answers come well within the 1 s timeout, 27 fall on either side of it
        // and 18 come clearly after it, so that resends and late answers both occur.
        int delay = p < 55   ? std::uniform_int_distribution<int>(0, 150)(random)
                    : p < 82 ? std::uniform_int_distribution<int>(600, 1400)(random)
                             : std::uniform_int_distribution<int>(1500, 3200)(random);
        // runLane builds the same name, such as 3-7 for request 7 of lane 3; the two must stay in
        // step or the drawn answers miss their requests. With the room in the error text, an error
        // can be traced to one record.
        std::string room = std::to_string(lane) + "-" + std::to_string(i);
        bool error = percent(random) < 10;
        lines += room + " delay " + std::to_string(delay) +
                 (error ? " error Greska " + room : std::string(" ok")) + "\n";
    }
    return lines;
}

// Released is not final, as the lane offers such a request again; Open is still waiting for its
// outcome.
bool isFinal(check::Kind kind) {
    return kind == check::Kind::Completed || kind == check::Kind::Failed || kind == check::Kind::GivenUp;
}

// Runs one lane from start to end on its own thread. Setup errors and wrong outcomes go into
// counts->problems, which the test turns into failures after the join.
void runLane(const kc::hostkit::ProtocolExports& api, int lane, int count, LaneCounts* counts) {
    // A fixed seed for each lane repeats the drawn answers and request types from run to run. The
    // stops and breaks still vary, since the number of rounds depends on timing.
    std::mt19937 random(static_cast<unsigned>(1000 + lane));
    // Declared before the simulator and so destroyed after it: the sink holds a reference to the
    // record and is called on the simulator's connection threads.
    check::SimulatorRecord record;
    kc::sim::Options options;
    options.quiet = true;
    options.requestSink = [&record](const kc::sim::RequestSeen& seen) { record.add(seen); };
    std::string error;
    if (!kc::sim::parseRoomAnswers(drawAnswers(lane, count, random), &options.roomAnswers, &error)) {
        counts->problems.push_back(error);
        return;
    }
    kc::sim::Simulator simulator(options);
    if (!simulator.start()) {
        counts->problems.push_back("lane " + std::to_string(lane) + ": " + simulator.startError());
        return;
    }
    const char* types[] = {"KRN", "KRD", "KRO", "KD"};
    std::vector<std::unique_ptr<HostRequest>> requests;
    FakeDatabase db;
    for (int i = 0; i < count; ++i) {
        std::string room = std::to_string(lane) + "-" + std::to_string(i);
        requests.push_back(std::make_unique<HostRequest>(
            RequestBuilder(types[random() % 4]).room(room).build()));
        db.queueRequest(requests.back()->request());
    }
    db.addParameter("COMM DLL", kc::test::libraryPath("kc_comm_tcp"));
    db.addParameter("TCP/IP SERVER", "127.0.0.1");
    db.addParameter("TCP/IP PORT", std::to_string(simulator.port()));
    db.addParameter("FREQ", "0");
    db.addParameter("TIMEOUT KR", "1");
    db.addParameter("TIMEOUT", "1");
    db.addParameter("RETRY", "2");
    db.addParameter("TIMEOUT STOP", "3");
    ProtocolInstance* instance = api.protoCreate();
    api.protoAddDatabase(instance, db.record(), 1, 0);
    api.protoStart(instance, 1, 0, 0);

    std::vector<KeyRequest*> all;
    for (const auto& r : requests) all.push_back(r->request());
    auto allFinal = [&] {
        // One pass over the calls serves all requests; outcomeOf would walk them again for each. A
        // request not fetched yet has no entry and counts as not final.
        std::map<KeyRequest*, check::Outcome> outcomes = check::outcomesOf(db);
        for (KeyRequest* r : all) {
            auto o = outcomes.find(r);
            if (o == outcomes.end() || !isFinal(o->second.kind)) return false;
        }
        return true;
    };
    std::int64_t began = kc::test::realMs();
    while (!allFinal() && kc::test::realMs() - began < kLaneLimitMs) {
        // Lets the lane work for 1.5 to 6 s before the next disturbance, and returns early once
        // all requests are final.
        kc::test::waitUntil(allFinal, std::uniform_int_distribution<int>(1500, 6000)(random));
        if (allFinal()) break;
        // The remainder is 1 or 2 in about two rounds of three, which stop the module; 0 restarts
        // the simulator instead.
        if (random() % 3 != 0) {
            // A stop at a random moment, then a start; a request released
            // without an outcome is offered again.
            bool out = false;
            // Must be read before the stop, which may itself bring the outcome or the release.
            // Requests still queued are not in the map, so Open here means fetched and undecided.
            for (const auto& o : check::outcomesOf(db)) out = out || o.second.kind == check::Kind::Open;
            std::int64_t stopBegan = kc::test::realMs();
            api.protoStop(instance);
            std::int64_t stopMs = kc::test::realMs() - stopBegan;
            ++counts->stops;
            counts->stopsWithARequestOut += out;
            counts->stopsThatWaited += stopMs > 500;  // an idle stop takes a few ms
            counts->longestStopMs = std::max(counts->longestStopMs, stopMs);
            // Read again after the stop, as it may have changed outcomes. Only requests whose
            // latest episode ended without an outcome are queued; offering a final one again would
            // ask for a second card.
            for (const auto& o : check::outcomesOf(db)) {
                if (o.second.kind == check::Kind::Released) db.queueRequest(o.first);
            }
            api.protoStart(instance, 1, 0, 0);
        } else {
            // The keycard system restarts: every connection breaks.
            simulator.stop();
            // TCP/IP PORT was set once, from the first start, so the module finds the simulator
            // again only if it listens on the same port.
            simulator.start();
            ++counts->linkBreaks;
        }
    }
    // The module goes first, while the simulator can still answer a request that is out; the
    // record is read once both have stopped.
    api.protoStop(instance);
    api.protoDelete(instance);
    simulator.stop();

    // Checks every episode, also those before a request was offered again, while the counts below
    // take only the latest outcome of each request.
    for (std::string& p : check::misattributions(db, all, record.all())) counts->problems.push_back(p);
    counts->requests = count;
    std::map<KeyRequest*, check::Outcome> outcomes = check::outcomesOf(db);
    for (KeyRequest* r : all) {
        // A request that was never fetched gets a default entry here, which is Open, and so is
        // reported below like one cut off by the lane's time limit.
        check::Outcome o = outcomes[r];
        counts->fetches += o.fetches;
        counts->completed += o.kind == check::Kind::Completed;
        counts->failed += o.kind == check::Kind::Failed;
        counts->givenUp += o.kind == check::Kind::GivenUp;
        if (!isFinal(o.kind)) counts->problems.push_back("a request never got an outcome");
    }
    counts->resends = record.resends();
    counts->duplicates = record.duplicateCards();
    counts->sent = static_cast<std::int64_t>(record.all().size());
}

TEST(AttributionSoak, RandomDelaysStopsAndBreaksNeverMisattributeAnAnswer) {
    // Loaded once for all lanes and declared before the threads, which use its exports until they
    // are joined.
    kc::hostkit::ProtocolModule loaded;
    ASSERT_TRUE(loaded.load(kc::test::libraryPath("kc_protocol"))) << loaded.error();
    const int total = requestCount();
    // Sized up front and not resized later, so the pointers handed to the threads stay valid.
    std::vector<LaneCounts> counts(kLanes);
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
        // The remainder goes to the first lanes: 50 requests give lanes 0 and 1 seven each and the
        // other six lanes six each. Below 8 requests some lanes get none and end at once.
        int share = total / kLanes + (lane < total % kLanes ? 1 : 0);
        lanes.emplace_back(runLane, std::cref(loaded.exports()), lane, share, &counts[lane]);
    }
    for (auto& t : lanes) t.join();
    LaneCounts sum;
    for (const LaneCounts& c : counts) {
        sum.requests += c.requests;
        sum.completed += c.completed;
        sum.failed += c.failed;
        sum.givenUp += c.givenUp;
        sum.fetches += c.fetches;
        sum.stops += c.stops;
        sum.stopsWithARequestOut += c.stopsWithARequestOut;
        sum.stopsThatWaited += c.stopsThatWaited;
        // The longest stop of the whole run is a maximum over the lanes, not a sum like the other
        // counts.
        sum.longestStopMs = std::max(sum.longestStopMs, c.longestStopMs);
        sum.linkBreaks += c.linkBreaks;
        sum.resends += c.resends;
        sum.duplicates += c.duplicates;
        sum.sent += c.sent;
        for (const std::string& p : c.problems) ADD_FAILURE() << p;
    }
    std::printf("requests %lld: completed %lld, failed %lld, given up %lld; fetches %lld\n"
                "records the simulator received %lld, resends %lld, cards made more than once %lld\n"
                "stops %lld (with a request out %lld, longer than 0.5 s %lld, longest %lld ms), "
                "keycard-system restarts %lld\n",
                static_cast<long long>(sum.requests), static_cast<long long>(sum.completed),
                static_cast<long long>(sum.failed), static_cast<long long>(sum.givenUp),
                static_cast<long long>(sum.fetches), static_cast<long long>(sum.sent),
                static_cast<long long>(sum.resends), static_cast<long long>(sum.duplicates),
                static_cast<long long>(sum.stops), static_cast<long long>(sum.stopsWithARequestOut),
                static_cast<long long>(sum.stopsThatWaited),
                static_cast<long long>(sum.longestStopMs), static_cast<long long>(sum.linkBreaks));
}

}  // namespace
