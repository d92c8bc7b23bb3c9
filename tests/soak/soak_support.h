// What the soak and lifecycle programs share: a mix of key requests that a
// room number identifies, the simulator's own record of every request it
// received, a protocol instance wired to the TCP module and tracking
// databases, and timing and memory figures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "key_request_builder.h"
#include "kc/protocol.h"
#include "hostkit/request_ledger.h"
#include "simulator.h"
#include "hostkit/ledger_database.h"

namespace kc::soak {

// count requests: KRN, KRD, KRO and KD mixed, with one in a hundred of an
// unsupported type; request i has the room number firstRoom + i.
std::vector<test::HostRequest> makeRequests(int count, int firstRoom, unsigned seed);

// One key request record as the simulator received and dealt with it.
struct SeenRequest {
    std::int64_t atUs = 0;  // hostkit::steadyMicros(), when it was dealt with
    int connection = 0;
    std::string type;
    std::string room;
    sim::RequestAction action = sim::RequestAction::NotAnswered;
    std::string value;
};

class SimulatorLog {
public:
    // The sink to put into sim::Options::requestSink.
    std::function<void(const sim::RequestSeen&)> sink();
    std::vector<SeenRequest> all() const;

private:
    struct Shared {
        std::mutex mutex;
        std::vector<SeenRequest> seen;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// The value of the field with that identifier in a record body ("RN" of
// "KRN|...|RN101|..." is "101"); empty when there is none.
std::string fieldOf(const std::string& body, const char* identifier);

// Protocol parameters of a run.
struct LinkSettings {
    int port = 0;
    int timeoutSeconds = 1;  // "TIMEOUT" and "TIMEOUT KR"
    int timeoutInit = 5;
    int retry = 2;
    int freq = 0;
};

// A protocol instance with its databases (database 0 delivers the
// parameters), all reporting to one ledger. Deleted with protoDelete.
class ProtocolRun {
public:
    // spare: further databases, made but not registered (for a test that
    // registers them while the instance runs).
    ProtocolRun(int databases, const LinkSettings& settings, int spare = 0);
    ~ProtocolRun();
    ProtocolRun(const ProtocolRun&) = delete;
    ProtocolRun& operator=(const ProtocolRun&) = delete;

    ProtocolInstance* instance() const { return instance_; }
    hostkit::RequestLedger& ledger() { return ledger_; }
    hostkit::LedgerDatabase& database(std::size_t i) { return *databases_.at(i); }
    std::size_t databaseCount() const { return databases_.size(); }
    hostkit::LedgerDatabase& spare(std::size_t i) { return *spares_.at(i); }
    std::size_t spareCount() const { return spares_.size(); }
    std::size_t queued() const;

    int start();
    // protoStop; the milliseconds it took.
    double stop();
    // protoDelete now (also of a running instance); the milliseconds it took.
    double destroy();

private:
    hostkit::RequestLedger ledger_;
    std::vector<std::unique_ptr<hostkit::LedgerDatabase>> databases_;
    std::vector<std::unique_ptr<hostkit::LedgerDatabase>> spares_;
    ProtocolInstance* instance_ = nullptr;
};

// Ends the process when one watched call (a start, a stop, a delete) has not
// returned within the limit: a hang is reported instead of waited out.
class HangWatch {
public:
    explicit HangWatch(int limitSeconds);
    ~HangWatch();
    HangWatch(const HangWatch&) = delete;
    HangWatch& operator=(const HangWatch&) = delete;

    // Marks the start and the end of a watched call (one at a time per slot).
    void begin(int slot, const char* what);
    void end(int slot);
    static constexpr int kSlots = 16;

private:
    struct State;
    std::unique_ptr<State> state_;
};

double millisecondsSince(std::int64_t startUs);

// The process's peak resident memory in kB (0 when unknown).
long peakMemoryKb();

// Removes the day files the module's log wrote beside this program.
void removeOwnLogFiles();

// Prints problems (at most 30) under a heading; returns how many there were.
std::size_t report(const char* heading, const std::vector<std::string>& problems);

}  // namespace kc::soak
