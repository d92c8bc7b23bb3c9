// A lean host database for long runs: a real HostDatabase record whose
// stdcall operations hand out key requests from a queue and report every
// operation on a request to a RequestLedger. Unlike FakeDatabase it keeps no
// log of its own, so tens of thousands of requests cost little.
//
// A request released without an outcome (the protocol thread stopped while
// it was out) goes back to the front of the queue, as a host would offer it
// again; the same record then starts a new episode.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/host_calls.h"
#include "kc/host_database.h"
#include "request_ledger.h"

namespace kc::test {

class TrackingDatabase {
public:
    TrackingDatabase(RequestLedger& ledger, int index, host::Id64 id);
    ~TrackingDatabase();
    TrackingDatabase(const TrackingDatabase&) = delete;
    TrackingDatabase& operator=(const TrackingDatabase&) = delete;

    HostDatabase* record() { return &record_; }
    host::Id64 id() const { return id_; }
    int index() const { return index_; }

    // Delivered by beginParameters / nextParameter, in order.
    void addParameter(std::string name, std::string value);
    void queue(KeyRequest* request);
    std::size_t queued() const;
    void clearQueue();
    // checkDatabase's answer (1 unless set).
    void setCheckResult(std::int32_t result) { checkResult_ = result; }
    // Whether a request released unfinished is queued again (true unless set).
    void setOfferAgain(bool offerAgain) { offerAgain_ = offerAgain; }

    // Operations the module made, all requests together.
    std::int64_t operationCount() const { return operations_; }

private:
    static TrackingDatabase& self(std::uintptr_t context);
    // Checks made in every call: the lock is held, busyCount is raised and
    // the DatabaseId is this database's.
    void enter(std::uint32_t low, std::uint32_t high, bool hasId);

    static std::int32_t KC_STDCALL beginParameters(std::uintptr_t, std::uint32_t, std::uint32_t);
    static std::int32_t KC_STDCALL nextParameter(std::uintptr_t, std::uint32_t, std::uint32_t, char*,
                                                 std::int32_t, char*, std::int32_t);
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
    RequestLedger& ledger_;
    const int index_;
    const host::Id64 id_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> parameters_;
    std::size_t nextParameter_ = 0;
    std::deque<KeyRequest*> queue_;
    std::atomic<std::int32_t> checkResult_{1};
    std::atomic<bool> offerAgain_{true};
    std::atomic<std::int64_t> operations_{0};
};

}  // namespace kc::test
