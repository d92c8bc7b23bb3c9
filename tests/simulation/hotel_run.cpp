#include "hotel_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "heap_in_use.h"
#include "hostkit/database.h"
#include "hostkit/parameter_list.h"
#include "kc/protocol.h"
#include "key_request_builder.h"
#include "log/event_log.h"
#include "log/messages.h"
#include "nothrow_failure.h"
#include "script_comm_client.h"
#include "scripted_network.h"
#include "trace.h"

namespace kc::simulation {

namespace {

constexpr std::int64_t kDayMs = 86400000;
// 2027-01-02 00:00 local, in milliseconds since 1970.
constexpr std::int64_t kWallStartMs = 1798848000000LL;
// protoStop must return within TIMEOUT STOP (5 s) and the wait it may
// break into (a FREQ delay, a receive) with room to spare.
constexpr std::int64_t kStopBoundMs = 7500;
constexpr int kTimeoutKrSeconds = 2;
// The lines a stop may write: the wait, its end, the card, the LE.
constexpr int kHeldStopLines = 6;

bool is(const char* message, const char* text) { return std::strcmp(message, text) == 0; }
// A text's part before its conversion.
std::string prefixOf(const char* format) {
    std::string f(format);
    return f.substr(0, f.find('%'));
}
bool startsWith(const char* message, const char* format) {
    return std::string(message).rfind(prefixOf(format), 0) == 0;
}

using hostkit::Id64;
using test::HostRequest;
using test::RequestBuilder;

// A request out with the module, and what the host was told about it.
struct Ticket {
    RequestId id = 0;
    std::string type;
    HostRequest request;
    std::vector<std::string> outcomes;  // "complete:VALUE", "fail:TEXT"
};

class Host;

class HotelDatabase : public hostkit::Database {
public:
    HotelDatabase(Host& host, int index) : host_(host), index_(index) {}
    hostkit::ParameterList parameters;

protected:
    std::int32_t beginParameters(Id64) override {
        parameters.rewind();
        return 0;
    }
    std::int32_t nextParameter(Id64, char* name, std::int32_t nameSize, char* value,
                               std::int32_t valueSize) override {
        return parameters.next(name, nameSize, value, valueSize);
    }
    KeyRequest* fetchRequest(Id64) override;
    std::int32_t releaseRequest(KeyRequest* request) override;
    std::int32_t completeRequest(Id64, KeyRequest* copy) override;
    std::int32_t failRequest(Id64, KeyRequest* request, std::int32_t, const char* text) override;
    std::int32_t checkDatabase() override;
    const char* describeRequest(Id64, KeyRequest* request, char* buffer) override;

private:
    Host& host_;
    int index_;
};

// The host: its databases hand out requests drawn from the seed, and every
// report the module makes is checked against the keycard system's record.
class Host {
public:
    // site: the instance of the run this host's databases belong to; its
    // rooms are numbered from (site + 1) * 100000.
    Host(std::uint64_t seed, SimMachine& machine, KeycardSystem& keycard, Scenario scenario, int site = 0)
        : random_(seed ^ 0x9E3779B97F4A7C15ULL), machine_(machine), keycard_(keycard),
          scenario_(scenario), roomBase_(100000L * (site + 1)) {
        nextArrival_ = machine_.now() + 2000;
    }

    // --- the operations, on the protocol thread ---
    KeyRequest* fetch(int database) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (scenario_ != Scenario::Drawn && offered_ >= scenarioRequests()) return nullptr;
        if (machine_.now() < nextArrival_ || database != nextDatabase_) return nullptr;
        auto ticket = std::make_unique<Ticket>();
        ticket->id = ++offered_;
        ticket->type = drawType();
        RequestBuilder b(ticket->type);
        b.room(std::to_string(roomBase_ + ticket->id)).keys(std::to_string(1 + draw(4)));
        b.arrival(2027, 1 + draw(12), 1 + draw(28)).departure(2027, 1 + draw(12), 1 + draw(28),
                                                           draw(24), draw(60));
        for (int k = 0, n = draw(5); k < n; ++k) b.option(1 + draw(20), draw(2) == 0);
        ticket->request = b.build();
        KeyRequest* record = ticket->request.request();
        trace(machine_.now(), "host: hands out " + std::string(record->roomNumber) + " " + ticket->type +
                                  " from database " + std::to_string(database));
        out_[record] = std::move(ticket);
        nextArrival_ = machine_.now() + drawGap();
        nextDatabase_ = draw(databases_);
        return record;
    }

    void release(KeyRequest* record) {
        std::lock_guard<std::mutex> guard(mutex_);
        {
            auto t = out_.find(record);
            std::string told;
            if (t != out_.end()) {
                for (const auto& o : t->second->outcomes) told += " [" + o + "]";
            }
            trace(machine_.now(), std::string("host: released ") + record->roomNumber + told);
        }
        auto it = out_.find(record);
        if (it == out_.end()) {
            violation("releaseRequest for a request not handed out (or released twice)");
            return;
        }
        settle(*it->second);
        out_.erase(it);
    }

    void complete(KeyRequest* copy) {
        std::lock_guard<std::mutex> guard(mutex_);
        Ticket* t = byRoom(copy);
        if (t == nullptr) return violation("completeRequest for no request out");
        if (copy == t->request.request()) violation("completeRequest given the host's record, not the copy");
        t->outcomes.push_back("complete:" + std::string(copy->answerValue));
    }

    void fail(KeyRequest* record, const char* text) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = out_.find(record);
        if (it == out_.end()) return violation("failRequest for a request not handed out");
        it->second->outcomes.push_back("fail:" + std::string(text != nullptr ? text : ""));
    }

    std::int32_t check() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (scenario_ != Scenario::Drawn) return 1;
        if (keycard_.flooding()) return 1;
        return draw(100) < 3 ? 0 : 1;
    }

    const char* describe(KeyRequest* record, char* buffer) {
        std::snprintf(buffer, 1025, "room %s", record->roomNumber);
        return buffer;
    }

    void slowDown() {
        // A host slow in its own operations now and then.
        int pause = 0;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (scenario_ == Scenario::Drawn && draw(50) == 0) pause = draw(400);
        }
        if (pause > 0) platform::sleepMs(pause);
    }

    // --- the log observer ---
    void logged(const char* message, const char* detail) {
        trace(machine_.now(), std::string("log: ") + message + (detail != nullptr ? std::string(" | ") + detail : ""));
        // The run stops one instance at a time: the stop logged is the
        // one of the instance stopping.
        if (is(message, text::kStopping) && stopping_) stopLoggedAt_ = machine_.now();
        if (detail == nullptr || std::strncmp(detail, "room ", 5) != 0) return;
        const long room = std::atol(detail + 5);
        if (room / 100000 * 100000 != roomBase_) return;  // another instance's request
        RequestId id = room - roomBase_;
        std::lock_guard<std::mutex> guard(mutex_);
        if (is(message, text::kSending) || is(message, text::kResending)) keycard_.noteSendLogged(id);
        if (is(message, text::kResending)) ++resends_[id];
        // A KD's give-up says its keys may or may not be cancelled.
        if (is(message, text::kCardMayBeMade) || is(message, text::kKeysMayBeCancelled)) ++mayBeMade_[id];
        if (startsWith(message, text::kSecondCardMayExistFormat) ||
            startsWith(message, text::kCancelMayBeRepeatedFormat)) {
            ++secondMayExist_[id];
        }
    }

    // --- the run's side ---
    // Whether an allocation has been made to fail: a record split short
    // by it is passed over, and the answer in it with it.
    std::function<bool()> allocationFailed = [] { return false; };
    // When the module last logged that it is stopping (-1: not yet).
    std::int64_t stopLoggedAt() const { return stopLoggedAt_; }
    void setStopping(bool stopping) {
        if (stopping) stopLoggedAt_ = -1;
        trace(machine_.now(), stopping ? "host: protoStop" : "host: protoStop returned");
        stopping_ = stopping;
        keycard_.setStopping(stopping);
    }
    void setDatabases(int n) {
        std::lock_guard<std::mutex> guard(mutex_);
        databases_ = n;
        nextDatabase_ = std::min(nextDatabase_, n - 1);
    }
    bool quiet() {
        std::lock_guard<std::mutex> guard(mutex_);
        return out_.empty() && !stopping_;
    }
    std::int64_t nextArrival() {
        std::lock_guard<std::mutex> guard(mutex_);
        return nextArrival_;
    }
    void finish() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!out_.empty()) {
            violation(std::to_string(out_.size()) + " request(s) still out after protoStop");
        }
    }
    std::vector<Violation> takeViolations() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Violation> out;
        out.swap(violations_);
        return out;
    }
    long offered() {
        std::lock_guard<std::mutex> guard(mutex_);
        return offered_;
    }
    long completed = 0, failed = 0, givenUp = 0, releasedAtStop = 0;

private:
    int draw(int below) { return static_cast<int>(random_() % static_cast<std::uint64_t>(below)); }

    long scenarioRequests() const {
        switch (scenario_) {
        case Scenario::StartStop: return 0;
        case Scenario::LinkRestart: return 2;
        default: return 1;
        }
    }

    std::string drawType() {
        if (scenario_ != Scenario::Drawn) return "KRN";
        static const char* const types[] = {"KRN", "KRD", "KRO", "KD", "krn", "kd"};
        if (draw(100) == 0) return "KRX";
        return types[draw(6)];
    }

    // Busy at check-in and check-out, quiet at night.
    std::int64_t drawGap() {
        if (scenario_ != Scenario::Drawn) return 100;
        std::int64_t mean = 240000;
        return 50 + static_cast<std::int64_t>(random_() % static_cast<std::uint64_t>(2 * mean));
    }

    Ticket* byRoom(const KeyRequest* copy) {
        for (auto& entry : out_) {
            if (std::strncmp(entry.second->request->roomNumber, copy->roomNumber,
                             sizeof copy->roomNumber) == 0) {
                return entry.second.get();
            }
        }
        return nullptr;
    }

    void violation(std::string text, std::string known = std::string()) {
        if (known.empty()) keepTraceOfFailure();
        violations_.push_back(Violation{std::move(text), std::move(known)});
    }

    // The known fault a value credited to the wrong request shows. A stale
    // answer after an LA ('S') is a violation like any other wrong answer
    // since the module stopped crediting it. An answer sent twice ('D') is
    // caught when it is there before the next request goes out; one that
    // comes just after that send cannot be told from the new request's own
    // answer (a KA names no request), and every later answer shifts by one
    // until the link restarts.
    std::string knownFaultOf(const std::string& value, RequestId id) const {
        if (value.empty()) return std::string();
        // An old link's answer the keycard system sent with its LA, which
        // had not all reached the module when it sent the next request (it
        // came one byte at a time), cannot be told from that request's own.
        if (value[0] == 'S') {
            return keycard_.sentOverStaleAnswer(id)
                       ? "an old link's answer after the LA, still arriving when the next request is sent, "
                         "is taken as its answer"
                       : std::string();
        }
        if (value[0] == 'D') return "a second answer that comes just after the next send is taken as its answer";
        auto victim = shifted_.find(std::atol(value.c_str() + 1));
        return victim != shifted_.end() ? victim->second : std::string();
    }

    // The invariants of one request at its release; then what the host and
    // the keycard system kept of it goes (a long run keeps nothing per
    // request, so that the heap shows the module's own growth).
    void settle(const Ticket& t) {
        checkReleased(t);
        resends_.erase(t.id);
        mayBeMade_.erase(t.id);
        secondMayExist_.erase(t.id);
        keycard_.forget(t.id);
    }

    void checkReleased(const Ticket& t) {
        const std::string name = "request " + std::to_string(t.id) + " (" + t.type + ")";
        const bool kd = t.type == "KD" || t.type == "kd";
        std::vector<std::string> o = t.outcomes;
        const int cards = keycard_.cardsMade(t.id);
        const int sends = keycard_.sendsReceived(t.id);
        if (sends > 1 && resends_[t.id] < sends - 1) {
            violation(name + ": sent " + std::to_string(sends) + " times, resends logged " +
                      std::to_string(resends_[t.id]));
        }
        if (o.empty()) {
            if (!stopping_) violation(name + ": released without an outcome outside a stop");
            if (cards > 0 && mayBeMade_[t.id] == 0) {
                violation(name + ": released at the stop with its card made, and no line says it may be");
            }
            ++releasedAtStop;
            return;
        }
        // KD answered with an error: the failure and the copy, in that order.
        if (kd && o.size() == 2 && o[0].rfind("fail:", 0) == 0 && o[1].rfind("complete:", 0) == 0) {
            o.pop_back();
        }
        // More than one card (or cancellation) for one request: only after a
        // resend the log names as a possible second card, or a give-up.
        if (cards > 1 && secondMayExist_[t.id] == 0 && mayBeMade_[t.id] == 0) {
            violation(name + ": " + std::to_string(cards) +
                      " cards made, and no line says a second may exist");
        }
        if (o.size() != 1) {
            std::string all;
            for (const auto& x : t.outcomes) all += " [" + x + "]";
            violation(name + ": more than one outcome:" + all);
            return;
        }
        const std::string& outcome = o[0];
        // The first answer handed over whole on a started link, while this
        // request was the last one sent, is the one the host is told.
        const std::string first = keycard_.firstHandedOver(t.id);
        const std::string told = outcome.rfind("fail:", 0) == 0 && outcome.find(prefixOf(text::kAnswerErrorFormat)) == 5
                                     ? "fail:" + outcome.substr(5 + prefixOf(text::kAnswerErrorFormat).size())
                                     : outcome;
        if (!first.empty() && told != first && shifted_.count(t.id) == 0 && !allocationFailed() &&
            knownFaultOf(told.substr(told.find(':') + 1), t.id).empty()) {
            violation(name + ": its answer " + first + " was handed over whole, but the host was told " + outcome);
        }
        if (outcome.rfind("complete:", 0) == 0) {
            ++completed;
            const std::string value = outcome.substr(9);
            if (keycard_.okValues(t.id).count(value) == 0) {
                const std::string known = knownFaultOf(value, t.id);
                if (!known.empty()) shifted_[t.id] = known;
                violation(name + " completed with the answer \"" + value + "\", not its own", known);
            }
            return;
        }
        ++failed;
        const std::string text = outcome.substr(5);
        const std::string answered = prefixOf(text::kAnswerErrorFormat);
        if (text.rfind(answered, 0) == 0) {
            const std::string ct = text.substr(answered.size());
            if (keycard_.errorTexts(t.id).count(ct) == 0) {
                const std::string known = knownFaultOf(ct, t.id);
                if (!known.empty()) shifted_[t.id] = known;
                violation(name + " failed with \"" + text + "\", not its own answer", known);
            }
        } else if (text == text::kGiveUpHost.c_str()) {
            ++givenUp;
            if (keycard_.answerHandedOver(t.id) && !allocationFailed()) {
                violation(name + " given up although its answer was handed over on a started link");
            }
            if (sends == 0) violation(name + " given up without ever reaching the keycard system");
            if (mayBeMade_[t.id] == 0) violation(name + " given up without the line that its card may be made");
        } else if (text.rfind(prefixOf(text::kRequestCodeFormat), 0) == 0) {
            if (t.type != "KRX") violation(name + " refused as unsupported");
        } else {
            violation(name + " failed with an unexpected text \"" + text + "\"");
        }
        if (t.type == "KRX" && sends > 0) violation(name + ": an unsupported type was sent");
    }

    std::mutex mutex_;
    std::mt19937_64 random_;
    SimMachine& machine_;
    KeycardSystem& keycard_;
    Scenario scenario_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> stopLoggedAt_{-1};
    long roomBase_;
    std::map<KeyRequest*, std::unique_ptr<Ticket>> out_;
    std::map<RequestId, int> resends_, mayBeMade_, secondMayExist_;
    // Requests credited with another's answer through a known fault.
    std::map<RequestId, std::string> shifted_;
    std::int64_t nextArrival_ = 0;
    int databases_ = 1;
    int nextDatabase_ = 0;
    long offered_ = 0;
    std::vector<Violation> violations_;
};

KeyRequest* HotelDatabase::fetchRequest(Id64) {
    host_.slowDown();
    return host_.fetch(index_);
}
std::int32_t HotelDatabase::releaseRequest(KeyRequest* request) {
    host_.release(request);
    return 0;
}
std::int32_t HotelDatabase::completeRequest(Id64, KeyRequest* copy) {
    host_.complete(copy);
    return 0;
}
std::int32_t HotelDatabase::failRequest(Id64, KeyRequest* request, std::int32_t, const char* text) {
    host_.fail(request, text);
    return 0;
}
std::int32_t HotelDatabase::checkDatabase() { return host_.check(); }
const char* HotelDatabase::describeRequest(Id64, KeyRequest* request, char* buffer) {
    return host_.describe(request, buffer);
}

// The hosts of a run's instances, all writing to the one day log.
struct LogWatch {
    SimMachine* machine = nullptr;
    std::vector<Host*> hosts;
    // Entries logged while the files were well: each must be in the files.
    std::atomic<long> entriesExpected{0};
};

void observeLog(void* context, const log::EventLog&, int, const char* message, const char* detail) {
    auto* watch = static_cast<LogWatch*>(context);
    if (!watch->machine->troubleNow()) ++watch->entriesExpected;
    for (Host* host : watch->hosts) host->logged(message != nullptr ? message : "", detail);
}

// What the host does to the module at a moment of the day.
enum class HostEvent { Restart, RestartFromOtherThread, AddDatabase, DaylightForward, DaylightBack,
                       ClockSetBack, FilesNotWritable, FilesHeld, DiskFull, FilesWell,
                       ThreadStartFails, AllocationFails };

// The day files of a run's log folder: every entry a line, every line in the
// index at its offset, no entry written while the files were well missing.
void checkLogFiles(const std::string& folder, long expected, bool diskWasFull,
                   std::vector<Violation>& violations) {
    namespace fs = std::filesystem;
    long lines = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        const std::size_t at = name.find(".log.");
        if (at == std::string::npos) continue;
        std::string log, index;
        auto readAll = [](const fs::path& path, std::string& into) {
            std::FILE* f = std::fopen(path.string().c_str(), "rb");
            if (f == nullptr) return;
            char chunk[65536];
            std::size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) into.append(chunk, n);
            std::fclose(f);
        };
        readAll(entry.path(), log);
        readAll(entry.path().parent_path() / (name.substr(0, at) + ".ndx." + name.substr(at + 5)), index);
        // A line ends with CR LF; on a full disk a write may lose its last
        // byte, so a CR alone ends one too (the next entry's line follows
        // it: an entry handed over while the files were well may meet the
        // full disk before the writer gets to it).
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < log.size();) {
            starts.push_back(i);
            std::size_t end = log.find('\r', i);
            if (end == std::string::npos) break;
            i = end + 1;
            if (i < log.size() && log[i] == '\n') ++i;
        }
        lines += static_cast<long>(starts.size());
        // Entries the module counted as not written, and said so once the
        // files took entries again: an entry is handed to the log's writer
        // while the files are well, and trouble can begin before the writer
        // gets to it, so those are accounted for, not lost.
        const std::string notWritten = prefixOf(text::kEntriesNotWrittenFormat);
        for (std::size_t at = log.find(notWritten); at != std::string::npos; at = log.find(notWritten, at + 1)) {
            lines += std::atol(log.c_str() + at + notWritten.size());
        }
        if (diskWasFull) continue;  // a full disk may leave a line or an index record torn
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i + 12 <= index.size(); i += 12) {
            offsets.push_back(std::strtoul(index.substr(i, 10).c_str(), nullptr, 10));
        }
        if (offsets != starts) {
            violations.push_back({name + ": the index (" + std::to_string(offsets.size()) +
                                      " records) does not match the log's " + std::to_string(starts.size()) +
                                      " lines",
                                  ""});
        }
    }
    if (lines < expected) {
        violations.push_back({"the log files hold " + std::to_string(lines) + " lines of " +
                                  std::to_string(expected) + " entries written while they were well",
                              ""});
    }
}

// The comm modules of a run's instances: one each, since a module's script
// and peer are its own.
constexpr int kMaxInstances = 4;
const char* const kSiteCommModules[kMaxInstances] = {"kc_script_comm", "kc_script_comm_2", "kc_script_comm_3",
                                                     "kc_script_comm_4"};

// The keycard systems' ports on the TCP route, one per instance.
constexpr int kFirstPort = 4100;

// One protocol instance of the run, with its host and keycard system, and
// on the TCP route the way there through the TCP module.
struct Site {
    Site(std::uint64_t seed, SimMachine& machine, const PeerSettings& peer, Scenario scenario, int index,
         test::ScriptedNetwork* network)
        : keycard(seed, machine, peer), host(seed, machine, keycard, scenario, index),
          comm(kSiteCommModules[index]), port(kFirstPort + index) {
        if (network != nullptr) route = std::make_unique<TcpRoute>(*network, port, keycard, seed);
    }
    KeycardSystem keycard;
    Host host;
    test::ScriptCommClient comm;
    int port;
    std::unique_ptr<TcpRoute> route;
    std::vector<std::unique_ptr<HotelDatabase>> databases;
    ProtocolInstance* instance = nullptr;
};

}  // namespace

const char* scenarioName(Scenario s) {
    switch (s) {
    case Scenario::ServedRequest: return "served-request";
    case Scenario::StartStop: return "start-stop";
    case Scenario::DayChange: return "day-change";
    case Scenario::LinkRestart: return "link-restart";
    default: return "drawn";
    }
}

RunResult runHotel(const RunSettings& s) {
    RunResult result;
    resetTrace();
    std::error_code ignored;
    std::filesystem::create_directories(s.logFolder, ignored);
    // The day change scenario starts two seconds before midnight.
    const std::int64_t start = 1000;
    const std::int64_t wall = s.scenario == Scenario::DayChange ? kWallStartMs - 2000 : kWallStartMs;
    SimMachine machine(start, wall, s.logFolder);
    PeerSettings peerSettings;
    peerSettings.timeoutKrMs = kTimeoutKrSeconds * 1000;
    peerSettings.noise = s.scenario == Scenario::Drawn;
    // The link restart: the first answer is lost (the card made), the
    // request given up, the link started anew for the second.
    if (s.scenario == Scenario::LinkRestart) peerSettings.fates = {80, 0};
    if (s.scenario == Scenario::ServedRequest || s.scenario == Scenario::DayChange) peerSettings.fates = {0};
    // Each instance (a central host runs several in one process) has its
    // own keycard system behind its own comm module, and all share the one
    // day log. The first instance's streams are those of a run of one.
    const int siteCount = std::max(1, std::min(s.instances, kMaxInstances));
    // On the TCP route the socket calls meet the scripted network, through
    // the sweep's counts.
    std::unique_ptr<test::ScriptedNetwork> network;
    std::unique_ptr<SocketCallsInTurn> socketCalls;
    if (s.tcp) {
        network = std::make_unique<test::ScriptedNetwork>();
        socketCalls = std::make_unique<SocketCallsInTurn>();
    }
    std::vector<std::unique_ptr<Site>> sites;
    LogWatch watch;
    watch.machine = &machine;
    for (int k = 0; k < siteCount; ++k) {
        const std::uint64_t seed = s.seed + 0x100000000ULL * static_cast<std::uint64_t>(k);
        sites.push_back(std::make_unique<Site>(seed, machine, peerSettings, s.scenario, k, network.get()));
        watch.hosts.push_back(&sites.back()->host);
    }
    log::EventLog::setObserver(&observeLog, &watch);
    for (auto& site : sites) {
        if (!site->comm.loaded()) {
            result.violations.push_back({"no comm module " + site->comm.path(), ""});
            return result;
        }
        site->comm.setPeer(site->route != nullptr ? &site->route->commPeer() : &site->keycard.peer());
        site->databases.push_back(std::make_unique<HotelDatabase>(site->host, 0));
        HotelDatabase& first = *site->databases[0];
        first.parameters.add("COMM DLL", site->comm.path());
        if (site->route != nullptr) {
            first.parameters.add("TCP/IP SERVER", "127.0.0.1");
            first.parameters.add("TCP/IP PORT", std::to_string(site->port));
        }
        first.parameters.add("TIMEOUT KR", std::to_string(kTimeoutKrSeconds));
        first.parameters.add("TIMEOUT", std::to_string(kTimeoutKrSeconds));
        first.parameters.add("TIMEOUT INIT", "5");
        first.parameters.add("RETRY", "2");
        first.parameters.add("FREQ", "0");
        site->instance = protoCreate();
        protoAddDatabase(site->instance, first.record(), 100, 0);
    }

    machine.setIdleJump(
        [&] {
            for (auto& site : sites) {
                if (!site->host.quiet() || !site->keycard.idle()) return false;
            }
            return true;
        },
        [&] {
            std::int64_t next = INT64_MAX;
            for (auto& site : sites) next = std::min({next, site->host.nextArrival(), site->keycard.nextDue()});
            return next;
        });

    std::mt19937_64 events(s.seed * 7919 + 17);
    auto draw = [&](int below) { return static_cast<int>(events() % static_cast<std::uint64_t>(below)); };
    const std::int64_t end = start + static_cast<std::int64_t>(
        s.scenario == Scenario::Drawn ? s.days * kDayMs : (s.scenario == Scenario::LinkRestart ? 40000 : 8000));

    std::unique_ptr<test::NothrowFailureInTurn> allocations;
    std::atomic<long> allocationFailsAt{s.failSlot == kAllocationSlot ? s.failAt : 0};
    std::mutex allocationsMutex;
    std::atomic<bool> anAllocationFailed{false};
    auto allocationFailed = [&] {
        if (anAllocationFailed.load()) return true;
        std::lock_guard<std::mutex> guard(allocationsMutex);
        const long at = allocationFailsAt.load();
        if (at > 0 && allocations != nullptr && allocations->seen() >= at) anAllocationFailed = true;
        return anAllocationFailed.load();
    };
    for (auto& site : sites) site->host.allocationFailed = allocationFailed;
    if (s.failSlot == kAllocationSlot) {
        allocations = std::make_unique<test::NothrowFailureInTurn>(s.failAt);
    } else {
        allocations = std::make_unique<test::NothrowFailureInTurn>(0);
        if (s.failSlot >= kFirstSocketSlot && socketCalls != nullptr) {
            socketCalls->failInTurn(s.failSlot - kFirstSocketSlot, s.failAt, s.failError);
        } else if (s.failSlot >= 0 && s.failSlot < kSlotCount) {
            machine.failInTurn(s.failSlot, s.failAt, s.failError);
        }
    }

    // Trouble with the files lasts a while, not for good.
    auto troubleEnd = [&] { return machine.now() + 1000 + draw(120000); };
    // While one instance stops, the others' sleeps move the shared clock
    // too: the bound grows with them.
    const std::int64_t stopBoundMs = kStopBoundMs * siteCount;
    std::mutex stopsMutex;
    auto stopNow = [&](Site& site) {
        Host& host = site.host;
        host.setStopping(true);
        machine.allowJumps(false);
        machine.takeTroubleSeen();
        std::int64_t before = machine.now();
        protoStop(site.instance);
        // Counted from the moment the stop was asked of the thread: the line
        // protoStop writes first is written on the host's thread in real
        // time, and meanwhile the protocol thread's clock runs on.
        if (host.stopLoggedAt() >= before) before = host.stopLoggedAt();
        std::int64_t took = machine.now() - before;
        // Several instances may stop at once, each from a thread of its own.
        std::lock_guard<std::mutex> guard(stopsMutex);
        result.longestStopMs = std::max(result.longestStopMs, took);
        ++result.stops;
        // While another program holds the day's files, every line of the
        // stop waits for them (up to 0.9 s each).
        if (machine.takeTroubleSeen()) {
            if (took > stopBoundMs + kHeldStopLines * 900 * siteCount) {
                result.violations.push_back({"protoStop took " + std::to_string(took) + " ms (files held)", ""});
            } else if (took > stopBoundMs) {
                ++result.knownFaults["protoStop past TIMEOUT STOP while the day's files are held"];
            }
        } else if (took > stopBoundMs) {
            keepTraceOfFailure();
            result.violations.push_back({"protoStop took " + std::to_string(took) + " ms", ""});
        }
        host.setStopping(false);
        machine.allowJumps(true);
    };
    // A start that fails (no thread, say) is tried again a second later.
    auto startNow = [&](Site& site) {
        for (int attempt = 0; attempt < 5 && protoStart(site.instance, 7, 0, 0) != 0; ++attempt) {
            machine.advance(1000);
        }
    };

    // A timer thread of the host asks whether the link is up throughout.
    std::atomic<bool> polling{true};
    std::thread poller([&] {
        while (polling.load()) {
            for (auto& site : sites) {
                (void)protoIsConnected(site->instance);
                (void)protoIsRunning(site->instance);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    for (auto& site : sites) startNow(*site);
    auto anyRunning = [&] {
        for (auto& site : sites) {
            if (protoIsRunning(site->instance)) return true;
        }
        return false;
    };
    std::int64_t nextEvent = start + (s.scenario == Scenario::Drawn ? 1 + draw(static_cast<int>(kDayMs / 3)) : end);
    // A clock that stands still for this long in real time is a hang.
    constexpr auto kHangLimit = std::chrono::seconds(60);
    std::int64_t lastSeen = machine.now();
    auto lastMoved = std::chrono::steady_clock::now();
    std::int64_t nextMidnight = start + kDayMs;
    bool heapReported = false;
    auto readHeap = [&] {
        if (!s.memory || machine.now() < nextMidnight) return;
        nextMidnight += kDayMs;
        const long long bytes = heapInUse();
        result.heapAtMidnight.push_back(bytes);
        trace(machine.now(), "heap in use: " + std::to_string(bytes) + " bytes");
        if (bytes >= 0 && result.heapAtMidnight.front() >= 0 && !heapReported &&
            bytes - result.heapAtMidnight.front() > kHeapGrowthBound) {
            heapReported = true;
            keepTraceOfFailure();
            result.violations.push_back({"the heap grew by " + std::to_string(bytes - result.heapAtMidnight.front()) +
                                             " bytes from the first simulated midnight to midnight " +
                                             std::to_string(result.heapAtMidnight.size()),
                                         ""});
        }
    };
    while (machine.now() < end) {
        readHeap();
        if (machine.now() < nextEvent) {
            // Without the module's thread nothing moves the clock: the host
            // lives on to its next moment.
            if (!anyRunning()) machine.advance(std::min(nextEvent, end) - machine.now());
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (machine.now() != lastSeen) {
                lastSeen = machine.now();
                lastMoved = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastMoved > kHangLimit) {
                keepTraceOfFailure();
                for (const std::string& line : takeTraceOfFailure()) std::fprintf(stderr, "    %s\n", line.c_str());
                std::fprintf(stderr, "  VIOLATION: the module's thread made no progress for 60 s of real time (seed %llu)\n",
                             static_cast<unsigned long long>(s.seed));
                std::fflush(stderr);
                std::_Exit(1);
            }
            continue;
        }
        nextEvent = machine.now() + 1 + draw(static_cast<int>(kDayMs / 4));
        // Which instance the host's moment concerns (a run of one draws none).
        Site& site = *sites[siteCount > 1 ? draw(siteCount) : 0];
        Host& host = site.host;
        auto& databases = site.databases;
        switch (static_cast<HostEvent>(draw(12))) {
        case HostEvent::Restart:
            stopNow(site);
            machine.advance(draw(60000));
            startNow(site);
            break;
        case HostEvent::RestartFromOtherThread: {
            // A central host closing: every instance stopped at once, each
            // from a thread of its own, then all started again so.
            if (siteCount > 1 && draw(2) == 0) {
                std::vector<std::thread> threads;
                for (auto& each : sites) threads.emplace_back(stopNow, std::ref(*each));
                for (auto& t : threads) t.join();
                threads.clear();
                for (auto& each : sites) threads.emplace_back(startNow, std::ref(*each));
                for (auto& t : threads) t.join();
                break;
            }
            std::thread other(stopNow, std::ref(site));
            other.join();
            std::thread again(startNow, std::ref(site));
            again.join();
            break;
        }
        case HostEvent::AddDatabase:
            if (databases.size() < 4) {
                databases.push_back(std::make_unique<HotelDatabase>(host, static_cast<int>(databases.size())));
                protoAddDatabase(site.instance, databases.back()->record(),
                                 static_cast<std::uint32_t>(100 + databases.size() - 1), 0);
                host.setDatabases(static_cast<int>(databases.size()));
            }
            break;
        case HostEvent::DaylightForward: machine.shiftWallClock(3600000); break;
        case HostEvent::DaylightBack: machine.shiftWallClock(-3600000); break;
        case HostEvent::ClockSetBack: machine.shiftWallClock(-(1 + draw(600)) * 1000LL); break;
        case HostEvent::FilesNotWritable: machine.setFileTrouble(FileTrouble::NotWritable, troubleEnd()); break;
        case HostEvent::FilesHeld: machine.setFileTrouble(FileTrouble::HeldByOther, troubleEnd()); break;
        case HostEvent::DiskFull: machine.setFileTrouble(FileTrouble::DiskFull, troubleEnd()); break;
        case HostEvent::FilesWell: machine.setFileTrouble(FileTrouble::None, 0); break;
        case HostEvent::ThreadStartFails:
            machine.failNextThreadStart();
            stopNow(site);
            startNow(site);
            break;
        case HostEvent::AllocationFails: {
            stopNow(site);
            allocationFailed();  // notes a failure of the one before
            const long n = 1 + draw(8);
            {
                std::lock_guard<std::mutex> guard(allocationsMutex);
                allocations.reset();
                allocations = std::make_unique<test::NothrowFailureInTurn>(n);
                allocationFailsAt = n;
            }
            startNow(site);
            break;
        }
        }
    }
    for (auto& site : sites) stopNow(*site);
    polling = false;
    poller.join();
    for (auto& site : sites) site->host.finish();
    result.injected = machine.injected() || (s.failSlot == kAllocationSlot && allocations->seen() >= s.failAt) ||
                      (socketCalls != nullptr && socketCalls->injected());
    for (int slot = 0; slot < kSlotCount; ++slot) result.calls[slot] = machine.calls(slot);
    result.calls[kAllocationSlot] = allocations->seen();
    if (socketCalls != nullptr) {
        for (int slot = 0; slot < kSocketSlotCount; ++slot) result.calls[kFirstSocketSlot + slot] = socketCalls->calls(slot);
    }
    for (auto& site : sites) protoDelete(site->instance);
    // The TCP module's connections go (their log lines written) before the
    // log is read.
    for (auto& site : sites) {
        site->comm.setPeer(nullptr);
        site->route.reset();
    }
    log::EventLog::setObserver(nullptr, nullptr);
    // A failure of the sweep may take an entry legitimately.
    if (s.failSlot < 0) {
        checkLogFiles(s.logFolder, watch.entriesExpected.load(), machine.diskWasFull(), result.violations);
    }
    for (auto& site : sites) {
        for (Violation& v : site->host.takeViolations()) {
            if (v.knownFault.empty()) {
                result.violations.push_back(std::move(v));
            } else {
                ++result.knownFaults[v.knownFault];
            }
        }
        for (Violation& v : site->keycard.takeViolations()) {
            if (v.knownFault.empty()) {
                result.violations.push_back(std::move(v));
            } else {
                ++result.knownFaults[v.knownFault];
            }
        }
        result.requests += site->host.offered();
        result.completed += site->host.completed;
        result.failed += site->host.failed;
        result.givenUp += site->host.givenUp;
        result.releasedAtStop += site->host.releasedAtStop;
        result.handshakes += site->keycard.handshakes();
        result.noise += site->keycard.noiseEvents();
    }
    // A run in which the link never came up tells nothing (no comm module,
    // say): it fails.
    for (auto& site : sites) {
        if (s.scenario == Scenario::Drawn && s.days >= 0.25 && site->keycard.handshakes() == 0) {
            result.violations.push_back({"the link never came up: nothing was simulated", ""});
        }
    }
    result.trace = takeTraceOfFailure();
    result.simulatedDays = static_cast<double>(machine.now() - start) / kDayMs;
    return result;
}

}  // namespace kc::simulation
