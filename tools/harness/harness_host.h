// The harness as a host: its databases (on the host kit) each hand out their
// share of the request file, in file order, and report to one RequestLedger,
// which checks the rules a host relies on. What the module reports for each
// request, and every broken rule, goes to the OutcomePrinter as it happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/host_request.h"
#include "harness/outcome_printer.h"
#include "hostkit/ledger_database.h"
#include "hostkit/request_ledger.h"

namespace kc::harness {

using hostkit::Id64;

// The protocol configuration whose parameters the databases deliver; the
// databases' ids use both halves, so a module that drops the high half shows.
constexpr Id64 kProtocolId{1, 0};
inline Id64 databaseId(int number) { return Id64{static_cast<std::uint32_t>(number), 1}; }

class HarnessHost : private hostkit::LedgerObserver {
public:
    // Requests go to the databases 1..databaseCount in turn; every database
    // delivers the same parameters.
    HarnessHost(const std::vector<RequestSpec>& specs, int databaseCount,
                const hostkit::Parameters& parameters, OutcomePrinter& printer);
    HarnessHost(const HarnessHost&) = delete;
    HarnessHost& operator=(const HarnessHost&) = delete;

    int databaseCount() const { return static_cast<int>(databases_.size()); }
    hostkit::LedgerDatabase& database(int number) { return *databases_.at(number - 1); }
    hostkit::RequestLedger& ledger() { return ledger_; }

    // A broken rule the harness itself found.
    void problem(const std::string& message) { ledger_.problem(message); }
    std::size_t total() const { return entries_.size(); }
    std::size_t releasedCount() const;
    bool handedOut() const { return ledger_.openCount() != 0; }
    int violationCount() const { return ledger_.violationCount(); }

    // After protoDelete: reports every request never released (lost; a
    // fetched one is also a violation) and counts the verdicts.
    Summary finish();

private:
    struct Entry {
        std::unique_ptr<HostRequest> request;
        int database = 0;
        bool released = false;
        Verdict verdict = Verdict::Lost;
    };

    const Entry* find(const KeyRequest* request) const;
    RequestRef ref(const Entry& entry) const;

    // The ledger's reports, with its lock held.
    void completed(const hostkit::Episode& episode, const std::string& answerValue) override;
    void failed(const hostkit::Episode& episode, const std::string& text) override;
    void released(const hostkit::Episode& episode) override;
    void violation(const std::string& message) override;

    OutcomePrinter& printer_;
    hostkit::RequestLedger ledger_;
    std::vector<Entry> entries_;
    std::map<const KeyRequest*, std::size_t> byRecord_;
    std::vector<std::unique_ptr<hostkit::LedgerDatabase>> databases_;
};

}  // namespace kc::harness
