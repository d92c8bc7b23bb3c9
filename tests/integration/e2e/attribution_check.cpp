/*
 * Turns the flat list of calls on the fake host into episodes, one for each fetch of a request,
 * and judges the answer an episode got against what the simulator noted it sent. episodesOf does
 * the reading for the outcome functions and for misattributions, and walks all calls again each
 * time, so nothing is kept between them. An answer is tied to a request by room and type alone, so
 * two requests of one run need different pairs to be told apart.
 */
#include "attribution_check.h"

#include <cstring>
#include <map>

#include "room_answers.h"

namespace kc::test::attribution {

namespace {

const std::string kAnsweredPrefix = "Za zahtjev je primljen odgovor: ";
// Split because a hex escape takes in every hex digit after it, and e is one: in one piece, 9A and
// e would be read as a single escape.
const std::string kGiveUp = "Odgovor na zahtjev nije primljen,zahtjev se bri\x9A" "e";

// Takes the array itself, so N is its real size and a field filled to its last byte, with no
// terminating zero, is not read past its end.
template <std::size_t N>
std::string field(const char (&f)[N]) {
    return std::string(f, strnlen(f, N));
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::string typeOfBody(const std::string& body) { return upper(body.substr(0, body.find('|'))); }

struct Episode {
    KeyRequest* request = nullptr;
    Outcome outcome;
    bool completed = false, failed = false, released = false;
};

std::vector<Episode> episodesOf(const FakeDatabase& db) {
    std::vector<Episode> episodes;
    // Points into the vector, which push_back may move; it is set anew right after each push_back,
    // so an old address is not used.
    Episode* current = nullptr;
    for (const HostCall& call : db.calls()) {
        if (call.operation == "fetchRequest" && call.request != nullptr) {
            episodes.push_back(Episode());
            current = &episodes.back();
            current->request = call.request;
        } else if (current == nullptr) {
            // Calls before the first fetch, or between a release and the next fetch, belong to no
            // episode.
            continue;
        } else if (call.operation == "completeRequest") {
            current->completed = true;
            current->outcome.value = call.answerValue;
        } else if (call.operation == "failRequest") {
            current->failed = true;
            current->outcome.failText = call.text;
        } else if (call.operation == "releaseRequest") {
            current->released = true;
            current = nullptr;
        }
    }
    for (Episode& e : episodes) {
        Kind& kind = e.outcome.kind;
        // A failure outranks a completion in the same episode. Released is left for a release with
        // neither before it, Open for an episode with none of the three.
        if (e.failed) {
            kind = e.outcome.failText == kGiveUp ? Kind::GivenUp : Kind::Failed;
        } else if (e.completed) {
            kind = Kind::Completed;
        } else {
            kind = e.released ? Kind::Released : Kind::Open;
        }
    }
    return episodes;
}

bool forRequest(const sim::RequestSeen& seen, const KeyRequest& request) {
    return sim::roomOfRequest(seen.body) == field(request.roomNumber) &&
           typeOfBody(seen.body) == upper(field(request.requestType));
}

std::string nameOf(const KeyRequest& request) {
    return field(request.requestType) + " room " + field(request.roomNumber);
}

}  // namespace

std::map<KeyRequest*, Outcome> outcomesOf(const FakeDatabase& db) {
    std::map<KeyRequest*, Outcome> outcomes;
    for (const Episode& e : episodesOf(db)) {
        Outcome& o = outcomes[e.request];
        // Saved first because the assignment below overwrites the whole entry, and episodes carry
        // no count: a second episode finds 1 here and stores 2.
        int fetches = o.fetches + 1;
        o = e.outcome;
        o.fetches = fetches;
    }
    return outcomes;
}

Outcome outcomeOf(const FakeDatabase& db, KeyRequest* request) {
    Outcome last;
    int fetches = 0;
    for (const Episode& e : episodesOf(db)) {
        if (e.request != request) continue;
        last = e.outcome;
        ++fetches;
    }
    last.fetches = fetches;
    return last;
}

std::vector<std::string> misattributions(const FakeDatabase& db, const std::vector<KeyRequest*>& requests,
                                         const std::vector<sim::RequestSeen>& record) {
    std::vector<std::string> problems;
    for (const Episode& e : episodesOf(db)) {
        bool ours = false;
        for (KeyRequest* r : requests) ours = ours || r == e.request;
        if (!ours) continue;
        const KeyRequest& request = *e.request;
        if (e.outcome.kind == Kind::Completed) {
            const sim::RequestSeen* given = nullptr;
            for (const auto& seen : record) {
                // No break, so the last equal value stands. The verdict is clear only if the
                // simulator gives each record a value of its own.
                if (seen.action == sim::RequestAction::AnsweredOk && seen.value == e.outcome.value) given = &seen;
            }
            if (given == nullptr) {
                problems.push_back(nameOf(request) + " completed with '" + e.outcome.value +
                                   "', an answer the simulator never gave");
            } else if (!forRequest(*given, request)) {
                problems.push_back(nameOf(request) + " completed with '" + e.outcome.value +
                                   "', the simulator's answer to " + given->body);
            }
        } else if (e.outcome.kind == Kind::Failed) {
            if (e.outcome.failText.compare(0, kAnsweredPrefix.size(), kAnsweredPrefix) != 0) continue;
            std::string ct = e.outcome.failText.substr(kAnsweredPrefix.size());
            // Several records may get the same error text, so one match with the request's own
            // record is enough; anyone only picks the wording of the problem.
            bool own = false, anyone = false;
            for (const auto& seen : record) {
                if (seen.action != sim::RequestAction::AnsweredError) continue;
                if (seen.answer != "KA|ASER|CT" + ct + "|") continue;
                anyone = true;
                own = own || forRequest(seen, request);
            }
            if (!own) {
                problems.push_back(nameOf(request) + " failed with '" + ct + "', " +
                                   (anyone ? "an answer the simulator gave to another record"
                                           : "an answer the simulator never gave"));
            }
        }
    }
    return problems;
}

std::int64_t SimulatorRecord::resends() const {
    std::int64_t n = 0;
    // Adds one for each entry with send 2 or higher: sends 1, 2 and 3 of a record add 2.
    for (const auto& seen : all()) n += seen.send >= 2;
    return n;
}

std::int64_t SimulatorRecord::duplicateCards() const {
    std::map<std::string, int> cards;
    for (const auto& seen : all()) {
        if (seen.action == sim::RequestAction::AnsweredOk || seen.action == sim::RequestAction::AnsweredError) {
            ++cards[seen.body];
        }
    }
    std::int64_t duplicates = 0;
    // Three answers to the same bytes add 2, a single one adds 0.
    for (const auto& c : cards) duplicates += c.second - 1;
    return duplicates;
}

}  // namespace kc::test::attribution
