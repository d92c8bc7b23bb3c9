/*
 * Keeps one episode per fetched request and judges it later. A fetch opens an episode and indexes
 * it by the request's pointer; describes, failures and completions append events to it through
 * that index, and the release drops the index entry while the episode stays. What is wrong at the
 * moment of a call goes to the problem list at once, whereas the order and mix of events are
 * judged only when check() runs outcomeOf() over the episodes. One mutex guards all of it and
 * cannot be taken twice by a thread, so the helpers that run inside a locked method take no lock
 * themselves.
 */
#include "request_ledger.h"

#include <chrono>
#include <cstring>

#include "log/messages.h"
#include "common/text.h"

namespace kc::test {

namespace {

// Bounds both the stored list and the one check() returns; later problems are dropped, so a run
// that breaks a rule on every request cannot grow the list without end.
constexpr std::size_t kMostProblemsKept = 200;

template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    // A field that fills its array has no terminator, so the length is capped at N: a
    // four-character array holding KRN and a zero gives three characters, a full one gives four.
    return std::string(field, strnlen(field, N));
}

bool startsWith(const std::string& text, const char* prefix) {
    // A text shorter than the prefix compares unequal rather than reading past its end.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Keeps the fixed part of the format, up to its first %s, because the rest varies per answer.
// Without a %s, find gives npos and the whole format is kept.
std::string answerErrorPrefix() {
    std::string format = text::kAnswerErrorFormat.c_str();
    return format.substr(0, format.find("%s"));
}

std::string refusalPrefix() {
    std::string format = text::kRequestCodeFormat.c_str();
    return format.substr(0, format.find("%s"));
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

// Gives one line for a problem report, such as "request KRN room 101 of database 0: fetch describe
// release".
std::string describeEpisode(const Episode& e) {
    std::string text = "request " + e.type + " room " + e.room + " of database " +
                       std::to_string(e.database) + ":";
    for (const EpisodeEvent& event : e.events) {
        text += ' ';
        text += opName(event.op);
    }
    return text;
}

}  // namespace

std::int64_t steadyMicros() {
    using Clock = std::chrono::steady_clock;
    // Set once, on the first call, and before the second clock reading below, so the result is
    // never negative.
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

void RequestLedger::setRetry(int retry) {
    std::lock_guard<std::mutex> guard(mutex_);
    retry_ = retry;
}

int RequestLedger::retry() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return retry_;
}

void RequestLedger::problem(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (problems_.size() < kMostProblemsKept) problems_.push_back(text);
}

// The caller must hold mutex_. The pointer leads into episodes_ and dies with the next push_back
// or clear, so it must not be kept beyond the lock.
Episode* RequestLedger::openEpisode(KeyRequest* request) {
    auto it = open_.find(request);
    return it == open_.end() ? nullptr : &episodes_[it->second];
}

void RequestLedger::fetched(int database, KeyRequest* request) {
    // A fetch that found nothing opens no episode.
    if (request == nullptr) return;
    std::lock_guard<std::mutex> guard(mutex_);
    // The overlap is noted, but the new request still gets its episode, so its later operations
    // can be matched.
    if (!open_.empty() && problems_.size() < kMostProblemsKept) {
        problems_.push_back("a request was fetched while another one was still out");
    }
    // Entries stay after the release, so completed() still recognises a host record that was
    // handed out earlier.
    handedOut_.insert(request);
    Episode e;
    e.request = request;
    e.database = database;
    // Type and room are copied now, so the later judgement does not depend on what the record
    // holds by then.
    e.type = fieldText(request->requestType);
    e.room = fieldText(request->roomNumber);
    e.fetchedUs = steadyMicros();
    e.events.push_back({HostOp::Fetch, e.fetchedUs, std::string()});
    // The size before the push is the new episode's index: 0 for the first. An index stays valid
    // when the vector reallocates, which a pointer would not.
    open_[request] = episodes_.size();
    episodes_.push_back(std::move(e));
}

void RequestLedger::described(int database, KeyRequest* request) {
    std::lock_guard<std::mutex> guard(mutex_);
    Episode* e = openEpisode(request);
    // A call that matches no open episode of this database is reported and not added to any
    // episode, so it cannot distort another one's sequence.
    if (e == nullptr || e->database != database) {
        if (problems_.size() < kMostProblemsKept) {
            problems_.push_back("describeRequest for a request that is not out");
        }
        return;
    }
    e->events.push_back({HostOp::Describe, steadyMicros(), std::string()});
}

void RequestLedger::failed(int database, KeyRequest* request, const char* text) {
    std::lock_guard<std::mutex> guard(mutex_);
    Episode* e = openEpisode(request);
    if (e == nullptr || e->database != database) {
        if (problems_.size() < kMostProblemsKept) {
            problems_.push_back("failRequest for a request that is not out");
        }
        return;
    }
    // A std::string must not be built from a null pointer, hence the substitute text.
    e->events.push_back({HostOp::Fail, steadyMicros(), text != nullptr ? text : "(null)"});
}

void RequestLedger::completed(int database, const KeyRequest* copy) {
    std::lock_guard<std::mutex> guard(mutex_);
    // problem() would lock mutex_ again and hang, so this lambda appends directly under the lock
    // already held.
    auto fail = [this](const std::string& text) {
        if (problems_.size() < kMostProblemsKept) problems_.push_back(text);
    };
    if (copy == nullptr) return fail("completeRequest without a record");
    if (handedOut_.count(copy) != 0) return fail("completeRequest got a record the host handed out");
    // The copy belongs to the one request that is out.
    if (open_.size() != 1) return fail("completeRequest while no request is out");
    // The copy has its own address and cannot be looked up in open_. The single open entry stands
    // for it, and the database, room and type are then compared to confirm the match.
    Episode& e = episodes_[open_.begin()->second];
    if (e.database != database) return fail("completeRequest on another database");
    if (fieldText(copy->roomNumber) != e.room || fieldText(copy->requestType) != e.type) {
        return fail("completeRequest with a copy of another request (room " +
                    fieldText(copy->roomNumber) + ", expected " + e.room + ")");
    }
    e.answerValue = fieldText(copy->answerValue);
    e.typeCode = copy->typeCode;
    e.events.push_back({HostOp::Complete, steadyMicros(), std::string()});
}

bool RequestLedger::released(int database, KeyRequest* request) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = open_.find(request);
    if (it == open_.end() || episodes_[it->second].database != database) {
        if (problems_.size() < kMostProblemsKept) {
            problems_.push_back("releaseRequest for a request that is not out");
        }
        return false;
    }
    Episode& e = episodes_[it->second];
    e.released = true;
    e.releasedUs = steadyMicros();
    e.events.push_back({HostOp::Release, e.releasedUs, std::string()});
    // Only the index entry goes; e refers into episodes_ and stays valid for the scan below.
    open_.erase(it);
    ++released_;
    // Any failure or completion counts as an outcome here, even in a wrong order; outcomeOf() is
    // the one to judge that.
    bool unfinished = true;
    for (const EpisodeEvent& event : e.events) {
        if (event.op == HostOp::Fail || event.op == HostOp::Complete) unfinished = false;
    }
    if (!unfinished) ++finished_;
    return unfinished;
}

// Checks the frame first (fetch at the start, release at the end), then sorts what lies between
// into describes and a tail of outcome operations, and decides by the tail. Takes no lock, since
// check() calls it with mutex_ held.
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
    // Skips the first and last events, already checked above. With just a fetch and a release the
    // loop does not run and the tail stays empty.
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
    const char* type = e.type.c_str();
    const bool isKd = text::equalIgnoringCase(type, "KD");
    const bool isKr = text::equalIgnoringCase(type, "KRN") || text::equalIgnoringCase(type, "KRD") ||
                      text::equalIgnoringCase(type, "KRO");
    // The first send is not a retry: a retry count of 3 allows 4 sends, and 0 or a negative count
    // allows 1.
    const int sendsBeforeGiveUp = (retry_ > 0 ? retry_ : 0) + 1;

    // Describes do not matter here: a request sent but stopped before its answer also ends this
    // way.
    if (tail.empty()) return Outcome::ReleasedUnfinished;
    if (tail.size() == 1 && tail[0]->op == HostOp::Complete) {
        if (!isKr && !isKd) return broken("an unsupported type was completed");
        if (describes < 1) return broken("completed without being sent");
        return Outcome::Completed;
    }
    if (tail[0]->op != HostOp::Fail) return broken("completed and then something else");
    const std::string& failText = tail[0]->text;
    // The give-up text is matched whole, before the prefix tests. With retry 3 a valid episode
    // holds five describes, and 5 - 1 equals the four sends.
    if (failText == text::kGiveUpHost.c_str()) {
        if (tail.size() != 1) return broken("given up and also completed");
        // One describeRequest per send and one for the give-up line.
        if (describes - 1 != sendsBeforeGiveUp) {
            return broken("given up after " + std::to_string(describes - 1) + " sends, not " +
                          std::to_string(sendsBeforeGiveUp));
        }
        return Outcome::GivenUp;
    }
    // A refusal is decided before any send, so a single describe already breaks the rule.
    if (startsWith(failText, refusalPrefix().c_str())) {
        if (isKr || isKd) return broken("a supported type was refused");
        if (tail.size() != 1 || describes != 0) return broken("a refused request was sent or completed");
        return Outcome::Refused;
    }
    if (!startsWith(failText, answerErrorPrefix().c_str())) {
        return broken("failed with an unexpected text: " + failText);
    }
    if (describes < 1) return broken("failed with an answer without being sent");
    // The failure is known to be first from the test above, so exactly one completion must follow
    // it.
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
    // Works on a copy, so repeated checks do not pile up the same findings. Call-time problems
    // come first and use up the cap first.
    std::vector<std::string> problems = problems_;
    LedgerSummary totals;
    for (const Episode& e : episodes_) {
        ++totals.episodes;
        std::string why;
        Outcome outcome = outcomeOf(e, &why);
        // The enum value is the array index, so a new outcome needs a larger byOutcome in the
        // summary.
        ++totals.byOutcome[static_cast<int>(outcome)];
        if (outcome == Outcome::Broken && problems.size() < kMostProblemsKept) problems.push_back(why);
        if (outcome == Outcome::Open && !allowOpen && problems.size() < kMostProblemsKept) {
            problems.push_back(describeEpisode(e) + ": never released");
        }
        int describes = 0;
        for (const EpisodeEvent& event : e.events) describes += event.op == HostOp::Describe;
        // The last describe of a given-up request belongs to its give-up line. With retry 3, five
        // describes count as 4 sends and 3 resends.
        int sends = outcome == Outcome::GivenUp ? describes - 1 : describes;
        totals.sends += sends;
        if (sends > 1) totals.resends += sends - 1;
    }
    if (summary != nullptr) *summary = totals;
    return problems;
}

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

std::int64_t RequestLedger::finishedCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return finished_;
}

// The retry count is kept. A request still out is forgotten as well, so releasing it afterwards is
// reported as a problem.
void RequestLedger::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    episodes_.clear();
    open_.clear();
    handedOut_.clear();
    problems_.clear();
    released_ = 0;
    finished_ = 0;
}

}  // namespace kc::test
