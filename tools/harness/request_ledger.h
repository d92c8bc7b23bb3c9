// The host's books on its key requests: which database owns each, which one
// is handed out, and what the module reported for it. The host operations of
// every database come here; each checks the rules a host relies on (one
// request out at a time, the copy for completeRequest, releaseRequest exactly
// once and last) and reports a broken rule as a violation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "harness/host_request.h"
#include "harness/outcome_printer.h"

namespace kc::harness {

class RequestLedger {
public:
    // Requests go to the databases 1..databaseCount in turn.
    RequestLedger(const std::vector<RequestSpec>& specs, int databaseCount,
                  OutcomePrinter& printer);
    RequestLedger(const RequestLedger&) = delete;
    RequestLedger& operator=(const RequestLedger&) = delete;

    // The host operations, by database number (1..N).
    KeyRequest* fetch(int database);
    const char* describe(int database, KeyRequest* request, char* buffer);
    void complete(int database, const KeyRequest* copy);
    void fail(int database, KeyRequest* request, std::int32_t code, const char* text);
    void release(int database, KeyRequest* request);

    void violation(const std::string& message);

    std::size_t total() const;
    std::size_t releasedCount() const;
    bool handedOut() const;
    int violationCount() const;

    // After protoDelete: reports every request never released (lost; a
    // fetched one is also a violation) and counts the verdicts.
    Summary finish();

private:
    struct Entry {
        std::unique_ptr<HostRequest> request;
        int database = 0;
        bool fetched = false;
        bool released = false;
        int completions = 0;
        int failures = 0;
        Verdict verdict = Verdict::Lost;
    };

    Entry* find(const KeyRequest* request);
    // The entry handed out by that database, or null (with a violation
    // naming the operation) when the request is not that one.
    Entry* handedOutEntry(int database, const KeyRequest* request, const char* operation);
    RequestRef ref(const Entry& entry) const;
    std::string name(const Entry& entry) const;
    void checkCopy(const Entry& entry, const KeyRequest& copy);
    void violationLocked(const std::string& message);

    OutcomePrinter& printer_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<std::vector<std::size_t>> queues_;  // per database, in file order
    std::vector<std::size_t> nextInQueue_;
    std::map<const KeyRequest*, std::size_t> byRecord_;
    Entry* handedOut_ = nullptr;
    std::size_t released_ = 0;
    int violations_ = 0;
};

}  // namespace kc::harness
