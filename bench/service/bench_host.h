// The bench's host database (on the host kit): its operations count
// their calls and hand out one ready KRN request whenever the bench has
// armed some. While a run is recorded, fetchRequest and releaseRequest note
// the time of each call in buffers reserved beforehand, so recording costs
// no allocation.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/database.h"
#include "hostkit/parameter_list.h"
#include "kc/host_database.h"

namespace kc::bench {

struct HostCounts {
    std::int64_t checkDatabase = 0;
    std::int64_t fetchRequest = 0;    // all calls, null results included
    std::int64_t handedOut = 0;       // calls that gave a request
    std::int64_t describeRequest = 0;
    std::int64_t completeRequest = 0;
    std::int64_t failRequest = 0;
    std::int64_t releaseRequest = 0;
    std::int64_t other = 0;           // parameters and identity

    std::int64_t total() const {
        return checkDatabase + fetchRequest + describeRequest + completeRequest + failRequest +
               releaseRequest + other;
    }
};

class BenchDatabase : public hostkit::Database {
public:
    BenchDatabase();
    using hostkit::Database::record;  // the HostDatabase record

    // The protocol parameters protoStart enumerates, in order.
    void setParameters(hostkit::Parameters parameters) {
        parameters_.assign(std::move(parameters));
    }

    // Hands out the request this many more times (added to what is left).
    void arm(std::int64_t requests);
    std::int64_t armedLeft() const { return armed_.load(); }

    // Notes the steady-clock time (ns) of each fetch that gives a request
    // and of each release, up to capacity of each; clears earlier notes.
    void record(std::size_t capacity);
    void stopRecording();
    const std::vector<std::int64_t>& fetchTimes() const { return fetchTimes_; }
    const std::vector<std::int64_t>& releaseTimes() const { return releaseTimes_; }

    HostCounts counts() const;

protected:
    std::int32_t readProtocolIdentity(hostkit::Id64, char*, std::int32_t) override;
    std::int32_t beginParameters(hostkit::Id64) override;
    std::int32_t nextParameter(hostkit::Id64, char*, std::int32_t, char*, std::int32_t) override;
    std::int32_t readParameter(hostkit::Id64, const char*, char*, std::int32_t) override;
    KeyRequest* fetchRequest(hostkit::Id64) override;
    std::int32_t releaseRequest(KeyRequest*) override;
    std::int32_t completeRequest(hostkit::Id64, KeyRequest*) override;
    std::int32_t failRequest(hostkit::Id64, KeyRequest*, std::int32_t, const char*) override;
    std::int32_t checkDatabase() override;
    const char* describeRequest(hostkit::Id64, KeyRequest*, char*) override;

private:
    KeyRequest request_{};
    KeyOption options_[3]{};
    KeyOptionNode nodes_[3]{};

    // Filled before the protocol starts.
    hostkit::ParameterList parameters_;

    std::atomic<std::int64_t> armed_{0};
    std::atomic<bool> recording_{false};
    std::vector<std::int64_t> fetchTimes_;
    std::vector<std::int64_t> releaseTimes_;

    std::atomic<std::int64_t> checkDatabase_{0}, fetchRequest_{0}, handedOut_{0},
        describeRequest_{0}, completeRequest_{0}, failRequest_{0}, releaseRequest_{0}, other_{0};
};

// Steady-clock nanoseconds.
std::int64_t nowNs();

}  // namespace kc::bench
