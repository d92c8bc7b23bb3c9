// What the host was told about each request, read from the fake host's
// calls, and the check that every answer it got is one the simulator gave to
// that request's own record.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_host.h"
#include "simulator.h"

namespace kc::test::attribution {

enum class Kind { Open, Completed, Failed, GivenUp, Released };

struct Outcome {
    Kind kind = Kind::Open;
    std::string value;     // completeRequest: the copy's answerValue
    std::string failText;  // failRequest's text
    int fetches = 0;
};

// The latest episode of the request (from its last fetch).
Outcome outcomeOf(const FakeDatabase& db, KeyRequest* request);
// The same for every request fetched so far, in one pass.
std::map<KeyRequest*, Outcome> outcomesOf(const FakeDatabase& db);

// Every outcome of every episode of these requests checked against the
// simulator's record; one line per answer that was not the request's own.
std::vector<std::string> misattributions(const FakeDatabase& db, const std::vector<KeyRequest*>& requests,
                                         const std::vector<sim::RequestSeen>& record);

// The simulator's record of the requests it received, filled from its
// requestSink (on its connection threads).
class SimulatorRecord {
public:
    void add(const sim::RequestSeen& seen) {
        std::lock_guard<std::mutex> guard(mutex_);
        seen_.push_back(seen);
    }
    std::vector<sim::RequestSeen> all() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return seen_;
    }
    // Records the simulator received more than once.
    std::int64_t resends() const;
    // Cards made beyond the first for a record (answers sent, of either
    // kind, to sends of the same bytes).
    std::int64_t duplicateCards() const;

private:
    mutable std::mutex mutex_;
    std::vector<sim::RequestSeen> seen_;
};

}  // namespace kc::test::attribution
