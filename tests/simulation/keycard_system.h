// The simulated keycard system behind the scriptable comm module: it takes
// the module's connection attempts and sends, answers key requests from a
// seed (in time, late, twice, never, with errors), starts the link with LS,
// and now and then brings link records, stray bytes, torn records, floods,
// a reset, a refusal or silence. It keeps its own record of every request
// it received, every card it made and every answer it handed over, which
// the invariants compare with what the host was told.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "script_comm/script_comm_control.h"
#include "sim_machine.h"

namespace kc::simulation {

// The request's number, as the host put it into its room number.
using RequestId = long;

struct Violation {
    std::string text;
    std::string knownFault;  // the known fault it shows; empty: a new one
};

struct PeerSettings {
    int answerWithinMs = 1500;  // an answer in time comes within this
    int timeoutKrMs = 2000;     // the module's answer wait ("TIMEOUT KR")
    int stopWaitMs = 5000;      // its wait for an answer at a stop ("TIMEOUT STOP")
    bool noise = true;
    // The fates of the first requests, in order (a number 0..99 as drawn:
    // below 58 answered in time, 76..81 the card made and the answer lost);
    // drawn from the seed after them.
    std::vector<int> fates;
};

class KeycardSystem {
public:
    KeycardSystem(std::uint64_t seed, SimMachine& machine, const PeerSettings& settings);

    const ScriptCommPeer& peer() const { return peer_; }

    // Host-side checks read these.
    std::set<std::string> okValues(RequestId id) const;
    std::set<std::string> errorTexts(RequestId id) const;
    int cardsMade(RequestId id) const;
    int sendsReceived(RequestId id) const;
    // An answer for the request was handed over on a started link while it
    // was the last request sent there.
    bool answerHandedOver(RequestId id) const;
    // The request went out while an old link's answer, sent after the LA,
    // had not all reached the module yet (one byte at a time, say).
    bool sentOverStaleAnswer(RequestId id) const;
    // The first answer handed over so ("complete:VALUE", "fail:CT"); empty
    // when none was.
    std::string firstHandedOver(RequestId id) const;
    // Sends the module had logged (as sending or sending again) by the time
    // each reached the keycard system: one count per request, kept by the
    // log observer.
    void noteSendLogged(RequestId id);
    // The host released the request: its record goes (an answer that comes
    // for it later is still told apart by its value).
    void forget(RequestId id);

    // The earliest moment something is due from the keycard system; and
    // whether nothing is queued at all.
    std::int64_t nextDue() const;
    bool idle() const;
    // Noise comes without a pause now (the host then has work waiting, so
    // that the module's next step after an answer wait is a send).
    bool flooding() const;
    // The host is stopping the module: the wait for the last request's
    // answer may last as long as a stop waits for it.
    void setStopping(bool stopping);

    std::vector<Violation> takeViolations();
    long handshakes() const;
    long noiseEvents() const;

    // The connection as the module meets it: through the script module's
    // peer (peer()), or through the TCP module's sockets on the scripted
    // network (tcp_route.h). open: 0 accepted, -1 refused; send: the count
    // taken, -1 the connection is broken; receive: the count placed, 0
    // nothing due, -1 broken; check: the script module's commCheck.
    std::int32_t open();
    void close();
    std::int32_t send(const std::string& frame);
    std::int32_t receive(char* buffer, std::int32_t size);
    std::int32_t check(std::int32_t mode);
    // On the TCP route the bytes receive gave reach the protocol only when
    // the TCP module's receive hands them over, count bytes now (answers
    // count as handed over then; bytes still in the socket when the
    // connection ends never do). Through the script module's peer what
    // receive gives is taken at once.
    void setTakenLater() { takenLater_ = true; }
    void taken(std::int32_t count);

private:
    struct Chunk {
        std::int64_t dueMs;
        std::string bytes;
        // Requests whose KA ends in these bytes, with the flag that the link
        // was started and the request was the last one sent.
        std::vector<std::pair<RequestId, std::string>> answers;
        bool torn = false;  // a torn record is among them
        bool stale = false;  // an old link's answer is among them
    };
    struct Request {
        int sends = 0;
        int logged = 0;
        int cards = 0;
        int answersIssued = 0;
        bool handedOver = false;
        std::string firstHandedOver;  // "complete:VALUE" or "fail:CT"
        std::set<std::string> ok, errors;
        // Sent while an old link's answer was still on its way to the
        // module (begun, or in the socket).
        bool sentOverStale = false;
    };

    static std::int32_t onOpen(void* self);
    static void onClose(void* self);
    static std::int32_t onSend(void* self, const char* bytes, std::int32_t count);
    static std::int32_t onReceive(void* self, char* buffer, std::int32_t size);
    static std::int32_t onCheck(void* self, std::int32_t mode);

    void newConnection();
    void takenLocked(std::int32_t count);
    void queue(std::int64_t atMs, std::string bytes,
               std::vector<std::pair<RequestId, std::string>> answers = {}, bool torn = false);
    void answerRequest(RequestId id, bool kd);
    void maybeNoise();
    void maybeFlood(std::int64_t now);
    std::string floodPiece();
    std::string linkRecord(const char* type) const;
    int draw(int below);  // 0 .. below-1
    void violation(std::string text, std::string known = std::string());

    SimMachine& machine_;
    PeerSettings settings_;
    ScriptCommPeer peer_{};
    mutable std::mutex mutex_;
    std::mt19937_64 random_;
    bool connected_ = false;
    bool broken_ = false;
    bool handshakeDone_ = false;
    bool lsSent_ = false;
    bool laSent_ = false;
    bool lsOnThisConnection_ = false;  // an LS went out on this connection
    bool tornInHandshake_ = false;
    std::int64_t acceptedAt_ = 0;
    std::int64_t refuseUntil_ = 0;
    std::int64_t silentUntil_ = 0;
    std::int64_t nextNoise_ = 0;
    std::int64_t nextLs_ = 0;
    int trickle_ = 0;  // bytes per receive; 0: all that is due
    // A flood: until floodUntil_ every receive that finds nothing due brings
    // noise (stray bytes, stray STX, torn records: nothing that restarts the
    // module's answer wait). floodWaitFrom_: when the module's wait for the
    // last request began (its send); -1 once the module sent again or a
    // record came meanwhile.
    std::int64_t floodUntil_ = 0;
    std::int64_t floodWaitFrom_ = -1;
    bool floodReported_ = false;
    std::int64_t stoppingSince_ = -1;
    long connection_ = 0;
    RequestId lastSent_ = -1;
    std::deque<Chunk> inbox_;
    // Answers given to the socket and not yet taken by the module: the
    // count of this connection's bytes given when each ends, the request
    // and its outcome (only those given on a started link while their
    // request was the last one sent).
    struct Given {
        long long endsAt;
        RequestId id;
        std::string outcome;
    };
    std::deque<Given> given_;
    long long givenBytes_ = 0, takenBytes_ = 0;
    long long staleEndsAt_ = 0;  // where the last old link's answer given ends
    bool takenLater_ = false;
    std::map<RequestId, Request> requests_;
    RequestId unansweredOfOldLink_ = -1;
    std::vector<Violation> violations_;
    long handshakes_ = 0, noise_ = 0;
};

}  // namespace kc::simulation
