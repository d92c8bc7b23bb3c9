// The host's record of every key request the module fetched: for each fetch
// (an episode; a request handed out again after its release opens a new one)
// the operations the module made on it, in order, with the time. And the
// rules a host relies on, checked over all episodes:
//   - releaseRequest exactly once, as the last operation, and nothing after it;
//   - a KRN, KRD or KRO is completed or failed, never both;
//   - a KD answered with an error is failed, then completed;
//   - a request is given up only after retry + 1 sends;
//   - completeRequest gets the module's copy of that very request, never a
//     record the host handed out;
//   - every operation is made under the database's lock, with its own
//     DatabaseId, and at most one request is out at a time.
// Cheap enough for tens of thousands of requests and for a fuzz target that
// clears it after every input. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kc/host_database.h"

namespace kc::test {

// Microseconds of a steady clock since the first call in this process; every
// timestamp of the soak tools comes from here.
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
};

// How an episode ended, read from its operations.
enum class Outcome {
    Open,             // not released yet
    Completed,        // answered OK
    Failed,           // a KR type answered with an error
    KdFailedAndCompleted,  // a KD answered with an error
    GivenUp,          // no answer after retry + 1 sends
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

class RequestLedger {
public:
    // The module's retry count: a give-up must follow max(retry, 0) + 1 sends.
    explicit RequestLedger(int retry = 3) : retry_(retry) {}
    RequestLedger(const RequestLedger&) = delete;
    RequestLedger& operator=(const RequestLedger&) = delete;

    void setRetry(int retry);
    int retry() const;

    // The host's operations report here (TrackingDatabase), from inside the
    // call. released() returns true when the episode ended without an
    // outcome, so that the host may offer the request again.
    void fetched(int database, KeyRequest* request);
    void described(int database, KeyRequest* request);
    void failed(int database, KeyRequest* request, const char* text);
    void completed(int database, const KeyRequest* copy);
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
    void clear();

private:
    Episode* openEpisode(KeyRequest* request);

    mutable std::mutex mutex_;
    int retry_;
    std::vector<Episode> episodes_;
    std::map<KeyRequest*, std::size_t> open_;  // request -> its open episode
    std::set<const KeyRequest*> handedOut_;    // every record the host handed out
    std::vector<std::string> problems_;
    std::int64_t released_ = 0;
    std::int64_t finished_ = 0;
};

}  // namespace kc::test
