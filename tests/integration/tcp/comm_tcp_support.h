// What the TCP module tests share: kc_comm_tcp loaded by path, one comm
// handle driven as the protocol thread drives it, and an in-process
// simulator whose trace is kept for the failure report.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comm_entry_points.h"
#include "kc/comm_module.h"
#include "simulator.h"

namespace kc::test {

// The eight entry points, resolved from the built module.
struct CommApi : comm::CommEntryPoints {
    void* library = nullptr;

    // Loads kc_comm_tcp beside the test program; false when it or an entry
    // point is missing.
    bool load();
    void unload();
    // The same entry points linked into this program: the module's code then
    // reads this process's system-call table (a test may move its clock).
    static CommApi inProcess();
};

// One comm handle. open() sets the parameters as the protocol module does
// (in the host's letter case, here mixed on purpose) and the bytes it
// receives are collected so that records can be taken out one at a time.
class ModuleLink {
public:
    explicit ModuleLink(const CommApi& api);
    ~ModuleLink();  // commClose, commDelete
    ModuleLink(const ModuleLink&) = delete;
    ModuleLink& operator=(const ModuleLink&) = delete;

    CommHandle handle() const { return handle_; }
    int32_t set(const char* name, const std::string& value);
    // commOpen's result while its connection attempt is still under way.
    static constexpr int32_t kStillConnecting = -4;

    // Server and port, "TIMEOUT" openWait, commOpen until its attempt has
    // ended, then "TIMEOUT" "-100".
    int32_t open(int port, const std::string& server = "127.0.0.1",
                 const std::string& openWait = "10");
    // One commOpen call.
    int32_t openOnce();
    // The longest single commOpen call so far, in milliseconds.
    long long longestOpenCallMs() const { return longestOpenCallMs_; }
    int32_t sendRaw(const std::string& bytes);
    int32_t sendRecord(const std::string& body);  // framed
    // A non-zero result drops the bytes not yet taken out; commCheck(1)
    // giving 0 makes the link usable again after a break.
    int32_t check(int32_t mode);
    int32_t close();

    // One commReceive call into a 16384-byte buffer; bytes are appended to
    // what has been received.
    int32_t receiveOnce();
    // The next whole record (STX to ETX) within timeoutMs; bytes before it go
    // to *noise. False on time-out or when the connection broke (broken()).
    bool nextRecord(std::string* record, int timeoutMs = 20000, std::string* noise = nullptr);
    // commReceive until it reports a broken connection; false on time-out.
    bool waitBroken(int timeoutMs = 20000);
    bool broken() const { return broken_; }
    // Every byte received so far, records and noise, in order.
    const std::string& received() const { return received_; }
    // Received bytes not yet taken out by nextRecord.
    const std::string& pending() const { return pending_; }

private:
    const CommApi& api_;
    CommHandle handle_ = 0;
    std::string received_;
    std::string pending_;
    bool broken_ = false;
    long long longestOpenCallMs_ = 0;
};

// An in-process simulator on a free loopback port with its trace captured.
class SimulatorRun {
public:
    explicit SimulatorRun(kc::sim::Options options = kc::sim::Options());
    ~SimulatorRun();
    kc::sim::Simulator& operator*() { return *simulator_; }
    kc::sim::Simulator* operator->() { return simulator_.get(); }
    std::string trace() const;

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Lines> lines_;
    std::unique_ptr<kc::sim::Simulator> simulator_;
};

std::string framed(const std::string& body);
// Whether record is STX, type, "|DA" six digits "|TI" six digits "|", ETX.
bool isLinkRecord(const std::string& record, const char* type);
// The body of a framed record (between STX and ETX).
std::string bodyOf(const std::string& record);

using Clock = std::chrono::steady_clock;
inline long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A loopback port that nothing listens on (taken from a listener just closed).
int closedPort();

}  // namespace kc::test
