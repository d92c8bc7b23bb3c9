#include "hostkit/request_ledger.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/text.h"
#include "host/request_types.h"
#include "log/messages.h"
#include "log/text_match.h"

namespace kc::hostkit {

namespace {

// Sends whose connection broke before their answer wait ended that the
// module leaves out of RETRY before it gives a request up.
constexpr int kMostUncountedSends = 10;

// Bounds the stored texts only; violations_ goes on counting past it, so a run with 250 violations
// keeps 200 messages and still reports 250.
constexpr std::size_t kMostProblemsKept = 200;
// A host list longer than this is not compared with the copy's: the module
// walks a bounded number of nodes of a list that does not end.
constexpr int kMostOptionsCompared = 1000;

// A field may fill its whole array without a terminator, so the length is bounded by the array
// size N instead of relying on a closing zero.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Whether a text the module handed the host was written from this row.
bool writtenFrom(const std::string& text, text::MessageId id) {
    const text::MessageText* row = text::findRow(text::kMessageTexts, &text::MessageText::cp1250, text);
    return row != nullptr && row->id == id;
}

const char* opName(HostOp op) {
    switch (op) {
        case HostOp::Fetch: return "fetch";
        case HostOp::Describe: return "describe";
        case HostOp::Fail: return "fail";
        case HostOp::Complete: return "complete";
        case HostOp::Release: return "release";
    }
    return "?";
}

std::string describeEpisode(const Episode& e) {
    std::string text = "request " + e.type + " room " + e.room + " of database " +
                       std::to_string(e.database) + ":";
    for (const EpisodeEvent& event : e.events) {
        text += ' ';
        text += opName(event.op);
    }
    return text;
}

// The type as the module parses it: the code it writes into its copy (0 for a
// type it refuses) and the record it sends.
host::RequestType typeOf(const std::string& type) { return host::RequestType::of(type.c_str()); }

// The options of a list as "number:selected" texts; false when the list
// does not end within the bound.
bool listOptions(const KeyOptionNode* node, std::multiset<std::string>& out) {
    // The count covers nodes with a null option too, so a list that loops through such nodes still
    // ends. A list of exactly 1000 nodes passes; reaching a 1001st returns false, with out already
    // partly filled.
    for (int count = 0; node != nullptr; node = node->next, ++count) {
        if (count == kMostOptionsCompared) return false;
        if (node->option == nullptr) continue;
        out.insert(fieldText(node->option->number) + ":" + std::to_string(node->option->selected));
    }
    return true;
}

}  // namespace

std::int64_t steadyMicros() {
    using Clock = std::chrono::steady_clock;
    // Set once, by whichever thread calls first, and shared by all later calls, so times from
    // different threads can be compared.
    static const Clock::time_point origin = Clock::now();
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count();
}

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Open: return "open";
        case Outcome::Completed: return "completed";
        case Outcome::Failed: return "failed";
        case Outcome::KdFailedAndCompleted: return "KD failed and completed";
        case Outcome::GivenUp: return "given up";
        case Outcome::Refused: return "refused";
        case Outcome::ReleasedUnfinished: return "released unfinished";
        case Outcome::Broken: return "broken";
    }
    return "?";
}

// The empty defaults let an observer override just the reports it needs.
void LedgerObserver::completed(const Episode&, const std::string&) {}
void LedgerObserver::failed(const Episode&, const std::string&) {}
void LedgerObserver::released(const Episode&) {}
void LedgerObserver::violation(const std::string&) {}

void RequestLedger::setRetry(int retry) {
    std::lock_guard<std::mutex> guard(mutex_);
    retry_ = retry;
}

int RequestLedger::retry() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return retry_;
}

// The ledger calls this with mutex_ held, so a namer must not call back into a ledger method that
// locks, or it would deadlock.
std::string RequestLedger::nameOf(const KeyRequest& request) const {
    if (namer_) return namer_(request);
    return "request " + fieldText(request.requestType) + " room " + fieldText(request.roomNumber);
}

// The caller holds mutex_. Counting and telling the observer do not depend on room in problems_,
// so neither stops once the list is full.
void RequestLedger::violationLocked(const std::string& message) {
    ++violations_;
    if (problems_.size() < kMostProblemsKept) problems_.push_back(message);
    if (observer_ != nullptr) observer_->violation(message);
}

// Takes the lock itself, so code that already holds mutex_ has to use violationLocked instead; a
// std::mutex cannot be locked twice by one thread.
void RequestLedger::problem(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    violationLocked(text);
}

void RequestLedger::checkCall(int database, const char* operation, bool lockHeld,
                              std::int32_t busyCount) {
    // A correct call returns before touching mutex_, which keeps the check cheap. Otherwise the
    // two conditions are reported separately, so one call can add two violations.
    if (lockHeld && busyCount > 0) return;
    std::lock_guard<std::mutex> guard(mutex_);
    std::string where = std::string(operation) + " on database " + std::to_string(database);
    if (!lockHeld) violationLocked(where + " called without holding the database's lock");
    if (busyCount <= 0) violationLocked(where + " called without raising busyCount");
}

void RequestLedger::checkId(int database, const char* operation, const char* what, Id64 expected,
                            Id64 got) {
    // No lock is taken here because problem takes it.
    if (got == expected) return;
    problem(std::string(operation) + " on database " + std::to_string(database) + " with " + what +
            " " + std::to_string(got.low) + "/" + std::to_string(got.high) +
            " (low/high) instead of " + std::to_string(expected.low) + "/" +
            std::to_string(expected.high));
}

// The pointer leads into the episodes_ vector: it holds only while mutex_ is held and no episode
// is added, since growth may move the elements.
Episode* RequestLedger::openEpisode(const KeyRequest* request) {
    auto it = open_.find(request);
    return it == open_.end() ? nullptr : &episodes_[it->second];
}

Episode* RequestLedger::outOn(int database, const KeyRequest* request, const char* operation) {
    std::string where = std::string(operation) + " on database " + std::to_string(database);
    // This test comes first because the later messages read the record through nameOf. A pointer
    // the host never handed out is reported without being dereferenced.
    if (request == nullptr || handedOut_.count(request) == 0) {
        violationLocked(where + " with a record the host never handed out");
        return nullptr;
    }
    // handedOut_ keeps a record after its release while open_ does not, and that difference tells
    // a late call from one with an unknown record.
    Episode* e = openEpisode(request);
    if (e == nullptr) {
        violationLocked(where + " for " + nameOf(*request) + " after its releaseRequest");
        return nullptr;
    }
    // The episode is returned only to the database that fetched it; a call through another one
    // changes nothing in it.
    if (e->database != database) {
        violationLocked(where + " for " + nameOf(*request) + ", which belongs to database " +
                        std::to_string(e->database));
        return nullptr;
    }
    return e;
}

bool RequestLedger::mayFetch(int database) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The test covers all databases together: a request out on database 1 also blocks a fetch on
    // database 2.
    if (open_.empty()) return true;
    const Episode& out = episodes_[open_.begin()->second];
    violationLocked("fetchRequest on database " + std::to_string(database) + " while " +
                    nameOf(*out.request) + " of database " + std::to_string(out.database) +
                    " is still handed out");
    return false;
}

void RequestLedger::fetched(int database, KeyRequest* request) {
    // A fetch that found no request opens no episode.
    if (request == nullptr) return;
    std::lock_guard<std::mutex> guard(mutex_);
    handedOut_.insert(request);
    Episode e;
    e.request = request;
    e.database = database;
    // Type and room are copied now, so that later judgements and messages rest on what was fetched
    // even if the record is changed or reused.
    e.type = fieldText(request->requestType);
    e.room = fieldText(request->roomNumber);
    e.fetchedUs = steadyMicros();
    e.events.push_back({HostOp::Fetch, e.fetchedUs, std::string()});
    // An index is stored rather than a pointer because episodes_ may move as it grows. A record
    // handed out again after its release gets a new index here, and its earlier episode stays as
    // history.
    open_[request] = episodes_.size();
    episodes_.push_back(std::move(e));
}

bool RequestLedger::described(int database, KeyRequest* request) {
    std::lock_guard<std::mutex> guard(mutex_);
    Episode* e = outOn(database, request, "describeRequest");
    if (e == nullptr) return false;
    e->events.push_back({HostOp::Describe, steadyMicros(), std::string()});
    return true;
}

// Broken rules are noted but the failure is still recorded, so outcomeOf later sees the true
// sequence of calls. Only a request that is not out on this database is dropped.
void RequestLedger::failed(int database, KeyRequest* request, std::int32_t code, const char* text) {
    std::lock_guard<std::mutex> guard(mutex_);
    Episode* e = outOn(database, request, "failRequest");
    if (e == nullptr) return;
    std::string where = "failRequest on database " + std::to_string(database) + " for " +
                        nameOf(*request);
    if (code != 0) violationLocked(where + " with code " + std::to_string(code) + " instead of 0");
    // The counters are tested before this call raises them, so they speak of earlier calls only.
    if (e->completions > 0) violationLocked(where + " after its completeRequest");
    if (e->failures > 0) violationLocked(where + " a second time");
    ++e->failures;
    // A null text is kept as "(null)", which tells it from an empty one in the episode, while the
    // observer gets an empty string.
    e->events.push_back({HostOp::Fail, steadyMicros(), text != nullptr ? text : "(null)"});
    if (observer_ != nullptr) observer_->failed(*e, text != nullptr ? text : "");
}

void RequestLedger::checkCopy(const Episode& e, const KeyRequest& copy) {
    const KeyRequest& own = *e.request;
    std::string differs;
    auto compare = [&](const char* field, const void* a, const void* b, std::size_t n) {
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
    const std::string name = nameOf(own);
    if (!differs.empty()) {
        violationLocked("the copy given to completeRequest for " + name +
                        " differs from the host's record in: " + differs);
    }
    std::int64_t expected = typeOf(e.type).code();
    if (expected != 0 && copy.typeCode != expected) {
        violationLocked("the copy given to completeRequest for " + name + " has typeCode " +
                        std::to_string(copy.typeCode) + " instead of " + std::to_string(expected));
    }
    std::multiset<std::string> ownOptions, copiedOptions;
    if (listOptions(own.options, ownOptions)) {
        if (!listOptions(copy.options, copiedOptions)) {
            violationLocked("the option list of the copy given to completeRequest for " + name +
                            " does not end");
        } else if (ownOptions != copiedOptions) {
            violationLocked("the copy given to completeRequest for " + name +
                            " holds other key options than the host's record");
        }
    }
    if (strnlen(copy.answerValue, sizeof copy.answerValue) == sizeof copy.answerValue) {
        violationLocked("answerValue of the copy for " + name + " is not terminated");
    }
}

void RequestLedger::completed(int database, const KeyRequest* copy) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::string where = "completeRequest on database " + std::to_string(database);
    if (copy == nullptr) return violationLocked(where + " without a record");
    if (handedOut_.count(copy) != 0) {
        return violationLocked(where + " got the host's own record of " + nameOf(*copy) +
                               " instead of the module's copy");
    }
    // The copy belongs to the one request that is out.
    Episode* e = open_.size() == 1 ? &episodes_[open_.begin()->second] : nullptr;
    if (e == nullptr || e->database != database) {
        return violationLocked(where + " while none of its requests is handed out");
    }
    checkCopy(*e, *copy);
    const std::string name = nameOf(*e->request);
    if (e->completions > 0) violationLocked(where + " a second time for " + name);
    if (e->failures > 0 && typeOf(e->type).kind() != host::RecordKind::KeyDeletion) {
        violationLocked(where + " after failRequest for the key request " + name);
    }
    ++e->completions;
    // Read during the call: the copy is the module's and valid only now.
    e->answerValue = fieldText(copy->answerValue);
    e->typeCode = copy->typeCode;
    e->events.push_back({HostOp::Complete, steadyMicros(), std::string()});
    if (observer_ != nullptr) observer_->completed(*e, e->answerValue);
}

bool RequestLedger::released(int database, KeyRequest* request) {
    std::lock_guard<std::mutex> guard(mutex_);
    Episode* e = outOn(database, request, "releaseRequest");
    if (e == nullptr) return false;
    e->released = true;
    e->releasedUs = steadyMicros();
    e->events.push_back({HostOp::Release, e->releasedUs, std::string()});
    // Only the index entry goes; the episode stays in episodes_, so e remains valid for the lines
    // below.
    open_.erase(request);
    ++released_;
    // One completion or failure is enough to count as finished, even if the episode broke a rule;
    // whether the sequence was right is left to outcomeOf.
    bool unfinished = e->completions == 0 && e->failures == 0;
    if (!unfinished) ++finished_;
    if (observer_ != nullptr) observer_->released(*e);
    return unfinished;
}

Outcome RequestLedger::outcomeOf(const Episode& e, std::string* why) const {
    auto broken = [&](const std::string& reason) {
        if (why != nullptr) *why = describeEpisode(e) + ": " + reason;
        return Outcome::Broken;
    };
    if (!e.released) return Outcome::Open;
    if (e.events.empty() || e.events.front().op != HostOp::Fetch) return broken("not fetched first");
    if (e.events.back().op != HostOp::Release) return broken("release is not the last operation");

    // The operations after the sends (describes) and before the release.
    std::vector<const EpisodeEvent*> tail;
    int describes = 0;
    for (std::size_t i = 1; i + 1 < e.events.size(); ++i) {
        const EpisodeEvent& event = e.events[i];
        if (event.op == HostOp::Describe) {
            if (!tail.empty()) return broken("describeRequest after the outcome");
            ++describes;
        } else if (event.op == HostOp::Fetch || event.op == HostOp::Release) {
            return broken("fetched or released twice");
        } else {
            tail.push_back(&event);
        }
    }
    const host::RecordKind kind = typeOf(e.type).kind();
    const bool isKd = kind == host::RecordKind::KeyDeletion;
    const bool isKr = kind == host::RecordKind::KeyRequest;
    // A give-up follows RETRY + 1 sends that could have been answered. A send
    // whose connection broke before its answer wait ended does not count, up
    // to kMostUncountedSends of them (with RETRY 0 the first send is the
    // last); the host cannot tell those sends apart, so it allows them all.
    const int fewestSends = retry_ > 0 ? std::min(retry_ + 1, kMostUncountedSends + 1) : 1;
    const int mostSends = retry_ > 0 ? retry_ + 1 + kMostUncountedSends : 1;

    if (tail.empty()) return Outcome::ReleasedUnfinished;
    if (tail.size() == 1 && tail[0]->op == HostOp::Complete) {
        if (!isKr && !isKd) return broken("an unsupported type was completed");
        if (describes < 1) return broken("completed without being sent");
        return Outcome::Completed;
    }
    if (tail[0]->op != HostOp::Fail) return broken("completed and then something else");
    const std::string& failText = tail[0]->text;
    if (failText == text::kGiveUpHost.c_str()) {
        if (tail.size() != 1) return broken("given up and also completed");
        // One describeRequest per send and one for the give-up line.
        const int sends = describes - 1;
        if (sends < fewestSends || sends > mostSends) {
            return broken("given up after " + std::to_string(sends) + " sends, not " +
                          (fewestSends == mostSends ? std::to_string(fewestSends)
                                                    : std::to_string(fewestSends) + " to " +
                                                          std::to_string(mostSends)));
        }
        return Outcome::GivenUp;
    }
    if (writtenFrom(failText, text::MessageId::kRequestCodeFormat)) {
        if (isKr || isKd) return broken("a supported type was refused");
        if (tail.size() != 1 || describes != 0) return broken("a refused request was sent or completed");
        return Outcome::Refused;
    }
    if (!writtenFrom(failText, text::MessageId::kAnswerErrorFormat)) {
        return broken("failed with an unexpected text: " + failText);
    }
    if (describes < 1) return broken("failed with an answer without being sent");
    if (isKd) {
        if (tail.size() != 2 || tail[1]->op != HostOp::Complete) {
            return broken("a KD answered with an error was not failed and then completed");
        }
        return Outcome::KdFailedAndCompleted;
    }
    if (tail.size() != 1) return broken("a KR type was both failed and completed");
    return Outcome::Failed;
}

std::vector<std::string> RequestLedger::check(bool allowOpen, LedgerSummary* summary) const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Works on a copy, so calling check again does not report the same episodes twice. The limit
    // covers both kinds together: with 200 violations from call time no episode text is added, but
    // the totals still count each episode.
    std::vector<std::string> problems = problems_;
    LedgerSummary totals;
    for (const Episode& e : episodes_) {
        ++totals.episodes;
        std::string why;
        Outcome outcome = outcomeOf(e, &why);
        // The enum value is the index, so byOutcome needs a slot for each Outcome; a ninth value
        // would need a longer array.
        ++totals.byOutcome[static_cast<int>(outcome)];
        if (outcome == Outcome::Broken && problems.size() < kMostProblemsKept) problems.push_back(why);
        if (outcome == Outcome::Open && !allowOpen && problems.size() < kMostProblemsKept) {
            problems.push_back(describeEpisode(e) + ": never released");
        }
        int describes = 0;
        for (const EpisodeEvent& event : e.events) describes += event.op == HostOp::Describe;
        // A give-up has one describe that was not a send: five describes count as 4 sends and 3
        // resends. Episodes that were never sent add nothing, and open or broken ones count with
        // all their describes.
        int sends = outcome == Outcome::GivenUp ? describes - 1 : describes;
        totals.sends += sends;
        if (sends > 1) totals.resends += sends - 1;
    }
    if (summary != nullptr) *summary = totals;
    return problems;
}

// The caller gets a copy to read without the lock, but its request pointers still lead to the
// host's records.
std::vector<Episode> RequestLedger::episodes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return episodes_;
}

std::size_t RequestLedger::openCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return open_.size();
}

std::int64_t RequestLedger::releasedCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return released_;
}

// Never above releasedCount; the difference is the requests released without an outcome.
std::int64_t RequestLedger::finishedCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return finished_;
}

// Episodes that only check finds broken are not included, so 0 here does not mean that check
// returns nothing.
int RequestLedger::violationCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return violations_;
}

// Retry count, observer and namer stay. A request still out is forgotten too, so a later call for
// it is reported as a record never handed out; clear between runs, not during one.
void RequestLedger::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    episodes_.clear();
    open_.clear();
    handedOut_.clear();
    problems_.clear();
    violations_ = 0;
    released_ = 0;
    finished_ = 0;
}

}  // namespace kc::hostkit
