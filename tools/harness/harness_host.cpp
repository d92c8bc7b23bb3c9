/*
 * Serves a list of key requests from one or more ledger databases and turns what the ledger
 * observes into printed outcomes and final counts. The constructor builds a HostRequest for each
 * spec, queues its record with a database and indexes it by the record's address. The ledger then
 * calls completed, failed, released and violation; the first three find the entry through that
 * address before they print. finish comes last, because it counts the verdicts that released has
 * stored.
 */
#include "harness/harness_host.h"

#include <set>

#include "console/cp1250.h"

namespace kc::harness {

namespace {

const char kIdentity[] = "kc_harness";

// "line 3 (KRN room 7, 1 key)"
std::string nameOf(const HostRequest& request) {
    return "line " + std::to_string(request.wanted().line) + " (" + request.description() + ")";
}

}  // namespace

HarnessHost::HarnessHost(const std::vector<RequestSpec>& specs, int databaseCount,
                         const hostkit::Parameters& parameters, OutcomePrinter& printer)
    : printer_(printer) {
    // A count below 1 becomes 1, because the remainder by databases_.size() further down needs at
    // least one database.
    if (databaseCount < 1) databaseCount = 1;
    for (int number = 1; number <= databaseCount; ++number) {
        auto db = std::make_unique<hostkit::LedgerDatabase>(ledger_, number, databaseId(number));
        db->expectProtocolId(kProtocolId);
        db->parameters().assign(parameters);
        db->setIdentity(kIdentity);
        // A request released without an outcome stays released: the harness
        // reports it, it does not offer it again.
        db->setOfferAgain(false);
        db->setDescriber([this](const KeyRequest& record) {
            const Entry* entry = find(&record);
            return entry != nullptr ? entry->request->description() : std::string();
        });
        databases_.push_back(std::move(db));
    }
    entries_.resize(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        Entry& entry = entries_[i];
        entry.request = std::make_unique<HostRequest>(specs[i]);
        // Requests are dealt out in turn: with 3 databases, indexes 0, 1, 2, 3 go to databases 1,
        // 2, 3, 1.
        entry.database = static_cast<int>(i % databases_.size()) + 1;
        // The key is an address inside a HostRequest on the heap, which stays the same for the
        // life of the host.
        byRecord_[entry.request->record()] = i;
        databases_[i % databases_.size()]->queue(entry.request->record());
    }
    ledger_.setNamer([this](const KeyRequest& record) {
        const Entry* entry = find(&record);
        return entry != nullptr ? nameOf(*entry->request) : std::string("a record of no request");
    });
    // Set after the entries and byRecord_ are filled, so that a report can find its entry.
    ledger_.setObserver(this);
}

const HarnessHost::Entry* HarnessHost::find(const KeyRequest* request) const {
    auto it = byRecord_.find(request);
    return it == byRecord_.end() ? nullptr : &entries_[it->second];
}

RequestRef HarnessHost::ref(const Entry& entry) const {
    return RequestRef{entry.request->wanted().line, entry.database, entry.request->description()};
}

std::size_t HarnessHost::releasedCount() const {
    return static_cast<std::size_t>(ledger_.releasedCount());
}

void HarnessHost::completed(const hostkit::Episode& episode, const std::string& answerValue) {
    if (const Entry* entry = find(episode.request)) {
        printer_.completed(ref(*entry), console::cp1250ToUtf8(answerValue));
    }
}

void HarnessHost::failed(const hostkit::Episode& episode, const std::string& text) {
    if (const Entry* entry = find(episode.request)) {
        // Cut to 4096 bytes before the conversion: CP1250 has one byte per character, so the cut
        // cannot split one, as it could in UTF-8.
        printer_.failed(ref(*entry), console::cp1250ToUtf8(text.substr(0, 4096)));
    }
}

void HarnessHost::released(const hostkit::Episode& episode) {
    auto it = byRecord_.find(episode.request);
    if (it == byRecord_.end()) return;
    Entry& entry = entries_[it->second];
    entry.released = true;
    // One failure outweighs any completions: an episode with 1 completion and 1 failure counts as
    // Failed.
    if (episode.failures > 0) {
        entry.verdict = Verdict::Failed;
    } else if (episode.completions > 0) {
        entry.verdict = Verdict::Completed;
    } else {
        entry.verdict = Verdict::NoOutcome;
    }
    printer_.released(ref(entry), entry.verdict, entry.request->wanted().expected);
}

void HarnessHost::violation(const std::string& message) { printer_.violation(message); }

Summary HarnessHost::finish() {
    // Records with an episode still open, which tells a request that was fetched and kept from one
    // with no open episode.
    std::set<const KeyRequest*> fetchedOnly;
    for (const hostkit::Episode& e : ledger_.episodes()) {
        if (!e.released) fetchedOnly.insert(e.request);
    }
    Summary summary;
    for (Entry& entry : entries_) {
        if (!entry.released) {
            bool fetched = fetchedOnly.count(entry.request->record()) != 0;
            if (fetched) {
                // Goes through the ledger so that it counts as a violation; violationCount is
                // therefore read only after this loop.
                ledger_.problem(nameOf(*entry.request) + " was fetched but never released");
            }
            printer_.lost(ref(entry), entry.request->wanted().expected, fetched);
        }
        // An entry that released never touched still has its initial verdict, Lost.
        switch (entry.verdict) {
            case Verdict::Completed: ++summary.completed; break;
            case Verdict::Failed: ++summary.failed; break;
            case Verdict::NoOutcome: ++summary.noOutcome; break;
            case Verdict::Lost: ++summary.lost; break;
        }
        if (!verdictMatches(entry.verdict, entry.request->wanted().expected)) {
            ++summary.notAsExpected;
        }
    }
    summary.requests = static_cast<int>(entries_.size());
    summary.violations = ledger_.violationCount();
    return summary;
}

}  // namespace kc::harness
