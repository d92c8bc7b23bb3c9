/*
 * Supplies what a long run needs around the module: seeded requests, a log fed by the simulator, a
 * protocol instance with its databases, and a watchdog for stuck calls. SimulatorLog and its sink
 * share one mutex-guarded list, which the sink fills and all() copies. ProtocolRun registers its
 * databases and sets the parameters on construction, so start() comes after both. HangWatch has
 * its own thread, which polls the slots that begin() and end() mark.
 */
#include "soak_support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/platform.h"
#include "tcp_link.h"
#include "test_paths.h"

namespace kc::soak {

std::vector<test::HostRequest> makeRequests(int count, int firstRoom, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<test::HostRequest> requests;
    requests.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Each request takes five draws in a fixed order, so the same seed gives the same mix, and
        // an added draw changes all that follow. Of the 100 values, 40 give KRN, 20 KRD, 15 KRO,
        // 24 KD and one KRX.
        int pick = static_cast<int>(random() % 100);
        const char* type = pick < 40 ? "KRN" : pick < 60 ? "KRD" : pick < 75 ? "KRO" : pick < 99 ? "KD" : "KRX";
        int day = 1 + static_cast<int>(random() % 27);
        test::RequestBuilder builder(type);
        // The day is at most 27, so departure stays within March; the drawn option is 2 to 20 and
        // never repeats option 1.
        builder.room(std::to_string(firstRoom + i))
            .keys(std::to_string(1 + random() % 4))
            .arrival(2025, 3, day)
            .departure(2025, 3, day + 1, 11, 0)
            .options({{1, true}, {static_cast<int>(2 + random() % 19), (random() & 1) != 0}});
        requests.push_back(builder.build());
    }
    return requests;
}

std::function<void(const sim::RequestSeen&)> SimulatorLog::sink() {
    // The closure holds its own reference to the list, so it stays usable after this SimulatorLog
    // is gone.
    std::shared_ptr<Shared> shared = shared_;
    return [shared](const sim::RequestSeen& request) {
        SeenRequest seen;
        seen.atUs = hostkit::steadyMicros();
        seen.connection = request.connection;
        std::size_t bar = request.body.find('|');
        seen.type = request.body.substr(0, bar);
        seen.room = fieldOf(request.body, "RN");
        seen.action = request.action;
        seen.value = request.value;
        std::lock_guard<std::mutex> guard(shared->mutex);
        shared->seen.push_back(std::move(seen));
    };
}

std::vector<SeenRequest> SimulatorLog::all() const {
    std::lock_guard<std::mutex> guard(shared_->mutex);
    return shared_->seen;
}

// Looks only between two bars, so the leading type and a last field without a closing bar are
// passed over. The identifier must have two characters: in KRN|RN101| the bars are at 3 and 9, the
// field is RN101 and the result 101.
std::string fieldOf(const std::string& body, const char* identifier) {
    std::size_t start = body.find('|');
    while (start != std::string::npos) {
        std::size_t end = body.find('|', start + 1);
        if (end == std::string::npos) break;
        std::string field = body.substr(start + 1, end - start - 1);
        if (field.compare(0, 2, identifier) == 0) return field.substr(2);
        start = end;
    }
    return std::string();
}

// Needs at least one database, as the first one carries the parameters. With 2 databases and 1
// spare, the registered ids are 500 and 501 and the spare's is 502.
ProtocolRun::ProtocolRun(int databases, const LinkSettings& settings, int spare)
    : ledger_(settings.retry) {
    for (int i = 0; i < spare; ++i) {
        int index = databases + i;
        spares_.push_back(std::make_unique<hostkit::LedgerDatabase>(
            ledger_, index, host::Id64{static_cast<std::uint32_t>(500 + index), 0}));
    }
    instance_ = protoCreate();
    for (int i = 0; i < databases; ++i) {
        auto db = std::make_unique<hostkit::LedgerDatabase>(
            ledger_, i, host::Id64{static_cast<std::uint32_t>(500 + i), 0});
        protoAddDatabase(instance_, db->record(), db->id().low, db->id().high);
        databases_.push_back(std::move(db));
    }
    hostkit::LedgerDatabase& first = *databases_.front();
    test::addTcpLink(first, settings.port);
    first.addParameter("TIMEOUT", std::to_string(settings.timeoutSeconds));
    first.addParameter("TIMEOUT KR", std::to_string(settings.timeoutSeconds));
    first.addParameter("TIMEOUT INIT", std::to_string(settings.timeoutInit));
    first.addParameter("RETRY", std::to_string(settings.retry));
    first.addParameter("FREQ", std::to_string(settings.freq));
}

// The instance goes first, while the databases and the ledger still exist; members are destroyed
// after this body.
ProtocolRun::~ProtocolRun() { destroy(); }

std::size_t ProtocolRun::queued() const {
    std::size_t n = 0;
    for (const auto& db : databases_) n += db->queued();
    return n;
}

int ProtocolRun::start() { return protoStart(instance_, 1, 0, 0); }

double ProtocolRun::stop() {
    std::int64_t begin = hostkit::steadyMicros();
    protoStop(instance_);
    return millisecondsSince(begin);
}

double ProtocolRun::destroy() {
    // Makes a second call, such as the destructor's after an explicit destroy(), return 0 and do
    // nothing.
    if (instance_ == nullptr) return 0;
    std::int64_t begin = hostkit::steadyMicros();
    protoDelete(instance_);
    instance_ = nullptr;
    return millisecondsSince(begin);
}

struct HangWatch::State {
    int limitSeconds;
    std::atomic<bool> stopping{false};
    // Start time of the slot's call in microseconds; 0 means the slot is idle.
    std::atomic<std::int64_t> since[kSlots];
    std::atomic<const char*> what[kSlots];
    std::thread watcher;
};

HangWatch::HangWatch(int limitSeconds) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.limitSeconds = limitSeconds;
    for (int i = 0; i < kSlots; ++i) {
        s.since[i] = 0;
        s.what[i] = nullptr;
    }
    s.watcher = std::thread([&s] {
        while (!s.stopping) {
            for (int i = 0; i < kSlots; ++i) {
                std::int64_t since = s.since[i];
                // The LL factor avoids int overflow: 3000 s is 3,000,000,000 microseconds, too
                // many for 32 bits.
                if (since != 0 && hostkit::steadyMicros() - since > s.limitSeconds * 1000000LL) {
                    std::printf("HANG: %s has not returned after %d s\n", s.what[i].load(),
                                s.limitSeconds);
                    std::fflush(stdout);
                    std::_Exit(3);
                }
            }
            platform::sleepMs(100);
        }
    });
}

HangWatch::~HangWatch() {
    // The thread works on the state by reference, so it is joined before the state is freed; that
    // can take one 100 ms pause.
    state_->stopping = true;
    state_->watcher.join();
}

void HangWatch::begin(int slot, const char* what) {
    // Stored before the time, so a watcher that sees the slot busy finds this label. Only the
    // pointer is kept: the text must outlast the call.
    state_->what[slot] = what;
    // Setting the lowest bit keeps the time from being 0, which means idle, and shifts it by at
    // most 1 microsecond.
    state_->since[slot] = hostkit::steadyMicros() | 1;
}

void HangWatch::end(int slot) { state_->since[slot] = 0; }

double millisecondsSince(std::int64_t startUs) {
    return static_cast<double>(hostkit::steadyMicros() - startUs) / 1000.0;
}

void removeOwnLogFiles() {
    namespace fs = std::filesystem;
    std::string self = platform::executablePath();
    fs::path program(self);
    std::string stem = program.stem().string();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(program.parent_path(), error)) {
        std::string name = entry.path().filename().string();
        // The dot after the stem's suffix is part of the match: for soak, soak.log.1 goes and
        // soak2.log.1 stays.
        if (name.rfind(stem + ".log.", 0) == 0 || name.rfind(stem + ".ndx.", 0) == 0) {
            fs::remove(entry.path(), error);
        }
    }
}

std::size_t report(const char* heading, const std::vector<std::string>& problems) {
    if (problems.empty()) return 0;
    std::printf("%s: %zu\n", heading, problems.size());
    for (std::size_t i = 0; i < problems.size() && i < 30; ++i) {
        std::printf("  %s\n", problems[i].c_str());
    }
    std::fflush(stdout);
    return problems.size();
}

}  // namespace kc::soak
