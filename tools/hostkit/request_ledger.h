// The host's books on every key request the module fetched, and the rules a
// host relies on, checked as the module calls and again over the whole run.
//
// Each fetch opens an episode (a request handed out again after its release
// opens a new one) that records the operations made on it, in order, with
// the time. Checked at the moment of the call:
//   - every operation is made under the database's lock with busyCount
//     raised, with the database's own DatabaseId and ProtocolId;
//   - one request is out at a time;
//   - describeRequest, failRequest and releaseRequest name the request that
//     is out, through its own database; releaseRequest exactly once, and
//     nothing after it;
//   - completeRequest gets the module's copy, never a record the host handed
//     out, and the copy holds the host's fields, the type code of its type,
//     the same options and a terminated answerValue;
//   - failRequest's code is 0; no request is failed or completed twice, and
//     only a KD is completed after it failed.
// Checked over the episodes (outcomeOf, check):
//   - releaseRequest is the last operation;
//   - a KRN, KRD or KRO is completed or failed, never both; a KD answered
//     with an error is failed, then completed;
//   - a request is given up only after retry + 1 sends (more when sends met a
//     broken connection: up to 10 such sends do not count).
// Cheap enough for tens of thousands of requests and for a fuzz target that
// clears it after every input. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hostkit/database.h"
#include "kc/host_database.h"

namespace kc::hostkit {

// Microseconds of a steady clock since the first call in this process; every
// timestamp of the ledger comes from here.
std::int64_t steadyMicros();

enum class HostOp : std::uint8_t { Fetch, Describe, Fail, Complete, Release };

struct EpisodeEvent {
    HostOp op;
    std::int64_t atUs;
    std::string text;  // failRequest's text
};

struct Episode {
    KeyRequest* request = nullptr;
    int database = 0;
    std::string type;  // as the request said at the fetch
    std::string room;
    std::int64_t fetchedUs = 0;
    std::int64_t releasedUs = 0;
    bool released = false;
    std::vector<EpisodeEvent> events;  // the fetch first
    std::string answerValue;           // the copy's, at completeRequest
    std::int64_t typeCode = 0;
    int completions = 0;
    int failures = 0;
};

// How an episode ended, read from its operations.
enum class Outcome {
    Open,             // not released yet
    Completed,        // answered OK
    Failed,           // a KR type answered with an error
    KdFailedAndCompleted,  // a KD answered with an error
    GivenUp,          // no answer after retry + 1 sends that could be answered
    Refused,          // type not supported, never sent
    ReleasedUnfinished,  // released without an outcome: the thread stopped
    Broken            // none of these: a broken rule
};
const char* outcomeName(Outcome outcome);

struct LedgerSummary {
    std::int64_t episodes = 0;
    std::int64_t byOutcome[8] = {};
    std::int64_t sends = 0;
    std::int64_t resends = 0;
    std::int64_t count(Outcome o) const { return byOutcome[static_cast<int>(o)]; }
};

// Told of each report and broken rule as it happens, with the ledger's lock
// held (so in call order); it must not call back into the ledger.
class LedgerObserver {
public:
    virtual ~LedgerObserver() = default;
    virtual void completed(const Episode& episode, const std::string& answerValue);
    virtual void failed(const Episode& episode, const std::string& text);
    virtual void released(const Episode& episode);
    virtual void violation(const std::string& message);
};

class RequestLedger {
public:
    // The module's retry count: a give-up must follow max(retry, 0) + 1 sends
    // (and up to 10 more whose connection broke, with a retry count above 0).
    explicit RequestLedger(int retry = 3) : retry_(retry) {}
    RequestLedger(const RequestLedger&) = delete;
    RequestLedger& operator=(const RequestLedger&) = delete;

    void setRetry(int retry);
    int retry() const;
    // Both before the module runs.
    void setObserver(LedgerObserver* observer) { observer_ = observer; }
    // How a request is named in the messages; by default "request KRN room 7".
    void setNamer(std::function<std::string(const KeyRequest&)> namer) {
        namer_ = std::move(namer);
    }

    // Checks made in every call: the lock held, busyCount raised.
    void checkCall(int database, const char* operation, bool lockHeld, std::int32_t busyCount);
    // The identifier the operation got against the one it should have got.
    void checkId(int database, const char* operation, const char* what, Id64 expected, Id64 got);

    // The host's operations report here, from inside the call. mayFetch is
    // false, with a violation, while another request is out.
    bool mayFetch(int database);
    void fetched(int database, KeyRequest* request);
    // False, with a violation, when the request is not out on that database.
    bool described(int database, KeyRequest* request);
    void failed(int database, KeyRequest* request, std::int32_t code, const char* text);
    void completed(int database, const KeyRequest* copy);
    // True when the episode ended without an outcome, so that the host may
    // offer the request again.
    bool released(int database, KeyRequest* request);
    // A rule broken at the moment of a call.
    void problem(const std::string& text);

    // The outcome of one episode; *why tells what is wrong with a Broken one.
    Outcome outcomeOf(const Episode& episode, std::string* why = nullptr) const;
    // Every problem: those found at call time, then one per Broken episode,
    // and with allowOpen false one per episode not released.
    std::vector<std::string> check(bool allowOpen, LedgerSummary* summary = nullptr) const;

    std::vector<Episode> episodes() const;
    std::size_t openCount() const;
    std::int64_t releasedCount() const;
    // Episodes released with an outcome: requests the host is done with.
    std::int64_t finishedCount() const;
    // Broken rules found at call time, all of them (check keeps the first 200).
    int violationCount() const;
    void clear();

private:
    Episode* openEpisode(const KeyRequest* request);
    // The open episode of request through that database, or null after a
    // violation naming the operation.
    Episode* outOn(int database, const KeyRequest* request, const char* operation);
    std::string nameOf(const KeyRequest& request) const;
    void checkCopy(const Episode& episode, const KeyRequest& copy);
    void violationLocked(const std::string& message);

    mutable std::mutex mutex_;
    int retry_;
    LedgerObserver* observer_ = nullptr;
    std::function<std::string(const KeyRequest&)> namer_;
    std::vector<Episode> episodes_;
    std::map<const KeyRequest*, std::size_t> open_;  // request -> its open episode
    std::set<const KeyRequest*> handedOut_;          // every record the host handed out
    std::vector<std::string> problems_;
    int violations_ = 0;
    std::int64_t released_ = 0;
    std::int64_t finished_ = 0;
};

}  // namespace kc::hostkit
