// The bench's host database: a HostDatabase record whose operations count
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

class BenchDatabase {
public:
    BenchDatabase();
    ~BenchDatabase();
    BenchDatabase(const BenchDatabase&) = delete;
    BenchDatabase& operator=(const BenchDatabase&) = delete;

    HostDatabase* record() { return &record_; }

    // The protocol parameters protoStart enumerates, in order.
    void setParameters(std::vector<std::pair<std::string, std::string>> parameters);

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

private:
    static BenchDatabase& self(std::uintptr_t context);
    static std::int32_t KC_STDCALL readProtocolIdentity(std::uintptr_t, std::uint32_t, std::uint32_t,
                                                        char*, std::int32_t);
    static std::int32_t KC_STDCALL beginParameters(std::uintptr_t, std::uint32_t, std::uint32_t);
    static std::int32_t KC_STDCALL nextParameter(std::uintptr_t, std::uint32_t, std::uint32_t, char*,
                                                 std::int32_t, char*, std::int32_t);
    static std::int32_t KC_STDCALL readParameter(std::uintptr_t, std::uint32_t, std::uint32_t,
                                                 const char*, char*, std::int32_t);
    static KeyRequest* KC_STDCALL fetchRequest(std::uintptr_t, std::uint32_t, std::uint32_t);
    static std::int32_t KC_STDCALL releaseRequest(std::uintptr_t, KeyRequest*);
    static std::int32_t KC_STDCALL completeRequest(std::uintptr_t, std::uint32_t, std::uint32_t,
                                                   KeyRequest*);
    static std::int32_t KC_STDCALL failRequest(std::uintptr_t, std::uint32_t, std::uint32_t,
                                               KeyRequest*, std::int32_t, const char*);
    static std::int32_t KC_STDCALL checkDatabase(std::uintptr_t);
    static const char* KC_STDCALL describeRequest(std::uintptr_t, std::uint32_t, std::uint32_t,
                                                  KeyRequest*, char*);

    HostDatabase record_{};
    KeyRequest request_{};
    KeyOption options_[3]{};
    KeyOptionNode nodes_[3]{};

    // Written by protoStart's thread only, before the protocol thread runs.
    std::vector<std::pair<std::string, std::string>> parameters_;
    std::size_t nextParameter_ = 0;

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
