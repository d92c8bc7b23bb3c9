/*
 * Loads the protocol module and the counting comm module, and runs protocol instances against a
 * BenchDatabase. Rig::open must succeed first; a BenchInstance then creates its instance and
 * registers the database, and start or launch hands over the parameters and starts the protocol.
 * After that serve() arms requests and waits until as many more have been released. Waiting is
 * done by polling the database's counters through waitUntil.
 */
#include "bench_rig.h"

#include "hostkit/module_paths.h"
#include "platform/platform.h"

namespace kc::bench {

using hostkit::libraryBesideExecutable;

bool Rig::open(std::string& error) {
    if (!module_.load(libraryBesideExecutable("kc_protocol"))) {
        error = module_.error();
        return false;
    }
    countingCommPath_ = libraryBesideExecutable("kc_bench_comm_count");
    // Loaded here first, so that the protocol module's load and unload share
    // this copy and its counts.
    void* counting = platform::loadLibrary(countingCommPath_.c_str());
    if (counting == nullptr) {
        error = "cannot load " + countingCommPath_;
        return false;
    }
    auto forwardTo = reinterpret_cast<BenchForwardToFn>(platform::findSymbol(counting, "benchForwardTo"));
    readCounts_ = reinterpret_cast<BenchReadCountsFn>(platform::findSymbol(counting, "benchReadCounts"));
    if (forwardTo == nullptr || readCounts_ == nullptr) {
        error = "the counting module lacks its bench exports";
        return false;
    }
    forwardTo(libraryBesideExecutable("kc_comm_tcp").c_str());
    return true;
}

CommCounts Rig::commCounts() const {
    CommCounts counts;
    // Needs a successful open(), which sets this pointer.
    readCounts_(&counts);
    return counts;
}

BenchInstance::BenchInstance(Rig& rig, BenchDatabase& database) : rig_(rig), database_(database) {
    instance_ = rig_.module().protoCreate();
    if (instance_ != nullptr) rig_.module().protoAddDatabase(instance_, database_.record(), 1, 0);
}

BenchInstance::~BenchInstance() {
    if (instance_ != nullptr) rig_.module().protoDelete(instance_);
}

bool BenchInstance::start(int port, const Parameters& extra) {
    // Taken before the launch, because the first database check may come before protoStart
    // returns. Comparing with the earlier count also lets a database that has served before be
    // used again.
    std::int64_t checksBefore = database_.counts().checkDatabase;
    if (!launch(port, extra)) return false;
    return waitUntil([&] { return database_.counts().checkDatabase > checksBefore; }, 10000);
}

bool BenchInstance::launch(int port, const Parameters& extra) {
    Parameters parameters = {{"COMM DLL", rig_.countingCommPath()},
                             {"TCP/IP SERVER", "127.0.0.1"},
                             {"TCP/IP PORT", std::to_string(port)}};
    parameters.insert(parameters.end(), extra.begin(), extra.end());
    database_.setParameters(parameters);
    return rig_.module().protoStart(instance_, 7, 0, 0) == 0;
}

void BenchInstance::stop() { rig_.module().protoStop(instance_); }

bool BenchInstance::isConnected() { return rig_.module().protoIsConnected(instance_) != 0; }

void BenchInstance::destroy() {
    if (instance_ != nullptr) rig_.module().protoDelete(instance_);
    // Keeps the destructor, or a second destroy(), from deleting the instance twice.
    instance_ = nullptr;
}

bool serve(BenchDatabase& database, std::int64_t count) {
    // The target is fixed before arming, as releases can begin at once. With 40 released so far
    // and a count of 100, the wait ends at 140.
    std::int64_t target = database.counts().releaseRequest + count;
    database.arm(count);
    // Ten seconds plus 50 ms per request: 200 requests get 20 seconds.
    int timeoutMs = static_cast<int>(10000 + count * 50);
    return waitUntil([&] { return database.counts().releaseRequest >= target; }, timeoutMs);
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    // Widened before multiplying, since 10,000 ms is already 10 billion ns, too much for 32 bits.
    std::int64_t deadline = nowNs() + static_cast<std::int64_t>(timeoutMs) * 1000000;
    for (;;) {
        if (done()) return true;
        // Asks once more after the deadline, as the condition may have come true since the last
        // test.
        if (nowNs() > deadline) return done();
        platform::sleepMs(2);
    }
}

Parameters timeLimits(const char* timeoutKrSeconds) {
    return {{"TIMEOUT", "10"}, {"TIMEOUT KR", timeoutKrSeconds}, {"TIMEOUT INIT", "5"},
            {"RETRY", "3"}};
}

}  // namespace kc::bench
