/*
 * Keeps the host's side of the request exchange and checks that the module follows its rules. The
 * constructor deals the requests out to the databases; each then passes through fetch, optionally
 * describe, then complete or fail, and finally release, which fixes its verdict. At most one
 * request is handed out at a time, across all databases. One mutex guards the state and is held
 * while the printer is called, so events print in the order they were recorded. finish adds up the
 * verdicts and reports what was never released.
 */
#include "harness/request_ledger.h"

#include <cstring>
#include <set>

#include "console/cp1250.h"

namespace kc::harness {
namespace {

// Stops at the terminator or at the field's width, so a field filled to its last byte is read
// without running past it.
std::string boundedText(const char* field, std::size_t width) {
    std::size_t n = 0;
    while (n < width && field[n] != '\0') ++n;
    return std::string(field, n);
}

// The options of a list as "number:selected" texts, in list order; false
// when the list does not end within a sane number of nodes.
bool listOptions(const KeyOptionNode* node, std::vector<std::string>& out) {
    for (int count = 0; node != nullptr; node = node->next, ++count) {
        // Guards against a list that loops back on itself. Exactly 64 nodes are still accepted; a
        // further one makes the result false, with the entries read so far left in out.
        if (count == 64) return false;
        if (node->option == nullptr) continue;
        out.push_back(boundedText(node->option->number, sizeof node->option->number) + ":" +
                      std::to_string(node->option->selected));
    }
    return true;
}

}  // namespace

// A count below 1 is treated as one database. nextInQueue_ takes its size from queues_, so queues_
// has to be initialized before it.
RequestLedger::RequestLedger(const std::vector<RequestSpec>& specs, int databaseCount,
                             OutcomePrinter& printer)
    : printer_(printer),
      queues_(static_cast<std::size_t>(databaseCount > 0 ? databaseCount : 1)),
      nextInQueue_(queues_.size(), 0) {
    // Sized once and never grown afterwards: handedOut_ and the pointers find returns refer to
    // elements of this vector, and a reallocation would leave them dangling.
    entries_.resize(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        Entry& entry = entries_[i];
        entry.request = std::make_unique<HostRequest>(specs[i]);
        // Dealt out in turn. With five requests and two databases, database 1 gets indexes 0, 2
        // and 4 and database 2 gets 1 and 3. Databases are numbered from 1, queues from 0.
        entry.database = static_cast<int>(i % queues_.size()) + 1;
        queues_[i % queues_.size()].push_back(i);
        byRecord_[entry.request->record()] = i;
    }
}

// Looks the address up and never reads through it, so an unknown pointer from the module gives
// null here instead of an invalid access.
RequestLedger::Entry* RequestLedger::find(const KeyRequest* request) {
    auto it = byRecord_.find(request);
    return it == byRecord_.end() ? nullptr : &entries_[it->second];
}

RequestRef RequestLedger::ref(const Entry& entry) const {
    return RequestRef{entry.request->wanted().line, entry.database, entry.request->description()};
}

std::string RequestLedger::name(const Entry& entry) const {
    return "line " + std::to_string(entry.request->wanted().line) + " (" +
           entry.request->description() + ")";
}

// For callers that already hold mutex_. The public violation takes the lock itself, and calling it
// from a method that holds the lock would deadlock.
void RequestLedger::violationLocked(const std::string& message) {
    ++violations_;
    printer_.violation(message);
}

void RequestLedger::violation(const std::string& message) {
    std::lock_guard<std::mutex> guard(mutex_);
    violationLocked(message);
}

KeyRequest* RequestLedger::fetch(int database) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The rule spans all databases, not just the one asking. The refused call moves no queue
    // forward, so the waiting request can still be fetched later.
    if (handedOut_ != nullptr) {
        violationLocked("fetchRequest on database " + std::to_string(database) + " while " +
                        name(*handedOut_) + " of database " +
                        std::to_string(handedOut_->database) + " is still handed out");
        return nullptr;
    }
    // database has to lie between 1 and the number of queues.
    auto index = static_cast<std::size_t>(database - 1);
    // An exhausted queue is the normal answer for no more work and is not a violation.
    if (nextInQueue_[index] == queues_[index].size()) return nullptr;
    // The position advances at once, so a request is handed out a single time, in file order
    // within its database.
    Entry& entry = entries_[queues_[index][nextInQueue_[index]++]];
    entry.fetched = true;
    handedOut_ = &entry;
    return entry.request->record();
}

// Common gate for describe, fail and release; the caller must hold mutex_. It finds the entry by
// the record's address and reports the first broken rule, then returns null, on which the callers
// stop without changing the entry. The unknown record is tested first because the later messages
// need the entry's name.
RequestLedger::Entry* RequestLedger::handedOutEntry(int database, const KeyRequest* request,
                                                    const char* operation) {
    Entry* entry = find(request);
    std::string where = std::string(operation) + " on database " + std::to_string(database);
    if (entry == nullptr) {
        violationLocked(where + " with a record the host never handed out");
        return nullptr;
    }
    if (!entry->fetched) {
        violationLocked(where + " for " + name(*entry) + ", which was never fetched");
        return nullptr;
    }
    if (entry->released) {
        violationLocked(where + " for " + name(*entry) + " after its releaseRequest");
        return nullptr;
    }
    if (entry->database != database) {
        violationLocked(where + " for " + name(*entry) + ", which belongs to database " +
                        std::to_string(entry->database));
        return nullptr;
    }
    return entry;
}

const char* RequestLedger::describe(int database, KeyRequest* request, char* buffer) {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry* entry = handedOutEntry(database, request, "describeRequest");
    // A missing buffer gives null without being counted as a violation.
    if (entry == nullptr || buffer == nullptr) return nullptr;
    // The buffer has room for 1024 characters and the terminator.
    const std::string& text = entry->request->description();
    std::size_t n = text.size() < 1024 ? text.size() : 1024;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return buffer;
}

// Compares the module's copy with the host's record field by field; the caller must hold mutex_.
// Fields that differ are gathered into one violation, while type code and options are reported
// separately. None of the findings stops the completion from being recorded.
void RequestLedger::checkCopy(const Entry& entry, const KeyRequest& copy) {
    const KeyRequest& own = *entry.request->record();
    std::string differs;
    auto compare = [&](const char* field, const void* a, const void* b, std::size_t n) {
        // Compares raw bytes over the full width, so bytes behind a text's terminator have to be
        // copied faithfully as well.
        if (std::memcmp(a, b, n) == 0) return;
        if (!differs.empty()) differs += ", ";
        differs += field;
    };
    compare("reserved0", &own.reserved0, &copy.reserved0, sizeof own.reserved0);
    compare("reserved1", own.reserved1, copy.reserved1, sizeof own.reserved1);
    compare("requestType", own.requestType, copy.requestType, sizeof own.requestType);
    compare("reserved2", own.reserved2, copy.reserved2, sizeof own.reserved2);
    compare("reserved3", own.reserved3, copy.reserved3, sizeof own.reserved3);
    compare("arrival", &own.arrival, &copy.arrival, sizeof own.arrival);
    compare("departure", &own.departure, &copy.departure, sizeof own.departure);
    compare("keyCount", own.keyCount, copy.keyCount, sizeof own.keyCount);
    compare("roomNumber", own.roomNumber, copy.roomNumber, sizeof own.roomNumber);
    compare("reserved4", own.reserved4, copy.reserved4, sizeof own.reserved4);
    compare("reserved5", own.reserved5, copy.reserved5, sizeof own.reserved5);
    compare("reserved6", own.reserved6, copy.reserved6, sizeof own.reserved6);
    compare("reserved7", own.reserved7, copy.reserved7, sizeof own.reserved7);
    if (!differs.empty()) {
        violationLocked("the copy given to completeRequest for " + name(entry) +
                        " differs from the host's record in: " + differs);
    }
    // Checked against the code expected for the request and not against the host's record, unlike
    // the fields above.
    if (copy.typeCode != entry.request->expectedTypeCode()) {
        violationLocked("the copy given to completeRequest for " + name(entry) + " has typeCode " +
                        std::to_string(copy.typeCode) + " instead of " +
                        std::to_string(entry.request->expectedTypeCode()));
    }
    std::vector<std::string> ownOptions, copiedOptions;
    listOptions(own.options, ownOptions);
    // The list is compared by content, since the copy may hold nodes of its own at other
    // addresses. One that does not end is reported and left uncompared.
    if (!listOptions(copy.options, copiedOptions)) {
        violationLocked("the option list of the copy given to completeRequest for " +
                        name(entry) + " does not end");
        return;
    }
    // Multisets ignore order but count repetitions: 1:1 and 3:1 equal 3:1 and 1:1, but not a list
    // that holds 3:1 twice.
    std::multiset<std::string> a(ownOptions.begin(), ownOptions.end());
    std::multiset<std::string> b(copiedOptions.begin(), copiedOptions.end());
    if (a != b) {
        violationLocked("the copy given to completeRequest for " + name(entry) +
                        " holds other key options than the host's record");
    }
}

void RequestLedger::complete(int database, const KeyRequest* copy) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string where = "completeRequest on database " + std::to_string(database);
    if (copy == nullptr) {
        violationLocked(where + " without a record");
        return;
    }
    // The module must pass a copy. An address that find knows is the host's own record, and such a
    // call is reported without counting as a completion.
    if (Entry* own = find(copy)) {
        violationLocked(where + " got the host's own record of " + name(*own) +
                        " instead of the module's copy");
        return;
    }
    // A copy has an address of its own that cannot be looked up, so the completion is credited to
    // the request now handed out, provided it belongs to this database.
    Entry* entry = handedOut_;
    if (entry == nullptr || entry->database != database) {
        violationLocked(where + " while none of its requests is handed out");
        return;
    }
    checkCopy(*entry, *copy);
    // Read during the call: the copy is the module's and valid only now.
    std::size_t length = 0;
    while (length < sizeof copy->answerValue && copy->answerValue[length] != '\0') ++length;
    if (length == sizeof copy->answerValue) {
        violationLocked("answerValue of the copy for " + name(*entry) + " is not terminated");
        // Without a terminator the last byte is given up, so the text has the longest length a
        // proper answer could have.
        length = sizeof copy->answerValue - 1;
    }
    std::string answer(copy->answerValue, length);

    ++entry->completions;
    // Reported but still counted and printed, so the output shows each completion the module made.
    if (entry->completions > 1) violationLocked(where + " a second time for " + name(*entry));
    // A key deletion may be completed after it has failed; the other types may not. release gives
    // such a deletion the verdict Failed.
    if (entry->failures > 0 && !entry->request->wanted().isKeyDeletion()) {
        violationLocked(where + " after failRequest for the key request " + name(*entry));
    }
    printer_.completed(ref(*entry), console::cp1250ToUtf8(answer));
}

void RequestLedger::fail(int database, KeyRequest* request, std::int32_t code, const char* text) {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry* entry = handedOutEntry(database, request, "failRequest");
    if (entry == nullptr) return;
    std::string where = "failRequest on database " + std::to_string(database);
    if (code != 0) {
        violationLocked(where + " for " + name(*entry) + " with code " + std::to_string(code) +
                        " instead of 0");
    }
    // Holds for every type, key deletions included: a completion may follow a failure there, but a
    // failure may not follow a completion.
    if (entry->completions > 0) {
        violationLocked(where + " for " + name(*entry) + " after its completeRequest");
    }
    ++entry->failures;
    if (entry->failures > 1) violationLocked(where + " a second time for " + name(*entry));
    // A null text is printed as an empty one. The length is capped at 4096 bytes, so an
    // unterminated text is not read without end.
    printer_.failed(ref(*entry), console::cp1250ToUtf8(text != nullptr ? boundedText(text, 4096) : ""));
}

void RequestLedger::release(int database, KeyRequest* request) {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry* entry = handedOutEntry(database, request, "releaseRequest");
    if (entry == nullptr) return;
    // From here on handedOutEntry refuses this record, so a second release, or a late fail or
    // describe, is reported instead of changing the verdict.
    entry->released = true;
    ++released_;
    // Frees the single slot; until this happens every fetch, on whichever database, is refused as
    // a violation.
    if (handedOut_ == entry) handedOut_ = nullptr;
    // Failure is tested first, so a request with both a failure and a completion ends as Failed.
    // Repeated calls were reported when they came and do not alter the verdict.
    if (entry->failures > 0) {
        entry->verdict = Verdict::Failed;
    } else if (entry->completions > 0) {
        entry->verdict = Verdict::Completed;
    } else {
        entry->verdict = Verdict::NoOutcome;
    }
    printer_.released(ref(*entry), entry->verdict, entry->request->wanted().expected);
}

// Takes no lock because the number of entries is fixed once the constructor has finished.
std::size_t RequestLedger::total() const { return entries_.size(); }

std::size_t RequestLedger::releasedCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return released_;
}

bool RequestLedger::handedOut() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return handedOut_ != nullptr;
}

int RequestLedger::violationCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return violations_;
}

// Meant to be called once, after the module has stopped making calls: a second call would print
// the lost requests again and count their violations again.
Summary RequestLedger::finish() {
    std::lock_guard<std::mutex> guard(mutex_);
    Summary summary;
    for (Entry& entry : entries_) {
        if (!entry.released) {
            // Keeping a fetched request breaks the interface and counts as a violation. One that
            // was never fetched is only reported as lost.
            if (entry.fetched) {
                violationLocked(name(entry) + " was fetched but never released");
            }
            printer_.lost(ref(entry), entry.request->wanted().expected, entry.fetched);
        }
        // The verdict is assigned in release, so an unreleased entry still holds its starting
        // value here.
        switch (entry.verdict) {
            case Verdict::Completed: ++summary.completed; break;
            case Verdict::Failed: ++summary.failed; break;
            case Verdict::NoOutcome: ++summary.noOutcome; break;
            case Verdict::Lost: ++summary.lost; break;
        }
        // A lost request or one without outcome matches no expectation, so it is counted here as
        // well as in its own total.
        if (!verdictMatches(entry.verdict, entry.request->wanted().expected)) {
            ++summary.notAsExpected;
        }
    }
    summary.requests = static_cast<int>(entries_.size());
    // Copied after the loop, which may itself have added violations. The malformed, interrupted
    // and timedOut members keep their defaults, since the ledger does not know them.
    summary.violations = violations_;
    return summary;
}

}  // namespace kc::harness
