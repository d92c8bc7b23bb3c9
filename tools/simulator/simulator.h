// A simulator of the keycard system: the peer at the far end of the link. It
// listens on a loopback TCP port and speaks the keycard system's side: on
// every new connection it sends LS, answers the module's LS with LA, answers
// every key request (KRN, KRD, KRO, KD) with KA, answers LE with LE, and can
// misbehave in the ways Options lists. Runs in-process (tests) or as the
// kc_simulator program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/request_types.h"
#include "room_answers.h"

namespace kc::sim {

// What the simulator did with one key request record (see Options::requestSink).
enum class RequestAction {
    AnsweredOk,     // KA with AS OK and a $2 value
    AnsweredError,  // KA with an error status and the CT text
    Dropped,        // never answered (dropEvery, or a stretch of silence)
    Reset,          // the connection was reset on it (resetAfter)
    NotAnswered     // received while the simulator stops
};

// One record per key request record received: which record each answer
// was for.
struct RequestSeen {
    int connection = 0;       // 1 for the first connection accepted
    std::int64_t number = 0;  // the request number (0 for NotAnswered)
    std::string body;         // the record between STX and ETX
    int send = 0;             // 1: the first time these bytes came; 2 and up: a resend
    RequestAction action = RequestAction::NotAnswered;
    std::string value;        // the $2 value of an OK answer
    std::string answer;       // the body of the KA sent for it (empty: none)
};

struct Options {
    // Where to listen; port 0 picks a free port (see Simulator::port). Only
    // loopback addresses are accepted unless anyAddress is set: the
    // simulator has no authentication, so anyone who reaches it can talk to
    // it.
    std::string host = "127.0.0.1";
    int port = 0;
    bool anyAddress = false;

    // The trace: every record in and out, with time and direction. Lines go
    // to traceSink when set, otherwise to standard output; quiet drops them.
    bool quiet = false;
    std::function<void(const std::string& line)> traceSink;

    // Answers. The "$2" value of a successful KA: answerValue when set,
    // otherwise a card number counting up from firstCardNumber.
    std::string answerValue;
    std::int64_t firstCardNumber = 1;
    // The CT text of an error KA.
    std::string errorText = "Kartica nije izradena";
    // Answers by room (the request's RN value): a room named here, or "*",
    // is answered as its line says, before the faults below are looked at.
    std::vector<RoomAnswer> roomAnswers;

    // Faults; 0 or false switches each off. "Request" counts KR and KD
    // records over all connections, from 1; "every N" hits request N, 2N, ...
    int answerDelayMs = 0;   // wait this long before each answer
    int dropEvery = 0;       // never answer every Nth request
    int errorEvery = 0;      // answer every Nth request with an error
    int closeAfter = 0;      // after answering the Nth request of a connection, close it
    int resetAfter = 0;      // on the Nth request of a connection, reset it without answering
    int linkEndEvery = 0;    // after answering every Nth request, send LE
    bool linkRecords = false;  // send LD and LR before every answer
    bool strayBytes = false;   // send unframed text and stray bytes before every answer
    bool splitRecords = false;  // send every record in three writes ...
    int splitPauseMs = 20;      // ... with this pause between them
    int acceptPauseMs = 0;   // after a connection ends, refuse connections this long
    // Request silenceEvery, 2 x silenceEvery, ... begins a stretch of
    // silenceLength requests that are never answered: a keycard system that
    // goes quiet for a while, long enough for a request to be given up.
    int silenceEvery = 0;
    int silenceLength = 0;
    // A keycard system whose count of answers is off, and a noisy line.
    int doubleAnswerEvery = 0;   // answer every Nth request with its KA twice, in one write
    int stxBurstBytes = 0;       // send this many STX bytes before every answer
    // Every Nth request's KA goes out torn: its first half only, no ETX, as
    // a noisy line leaves it. The card is made all the same; the module
    // sees no answer, waits and sends the request again.
    int tornAnswerEvery = 0;
    // The LA that answers the module's LS on the first N connections is cut
    // short (its first bytes only, no ETX): line noise in the link start.
    int tornLaConnections = 0;
    // When set, every LA the simulator sends carries, in the same write, a
    // KA with this "$2" value that answers nothing: a late answer that comes
    // with the link start.
    std::string answerWithLa;

    // Told about every key request record once the simulator has dealt with
    // it (after its answer went out), on the connection's thread. Kept from
    // the options the simulator was made with, like traceSink.
    std::function<void(const RequestSeen& request)> requestSink;
};

// Totals since the simulator was made; a consistent snapshot. What the
// simulator does to the connection (records sent, closes, resets) is counted
// before the module can see it, and logged in wire() before the bytes go
// out; what the module does is counted once the simulator has read it (a
// close once the connection is no longer among openConnections()).
struct Counters {
    std::int64_t of(host::RequestTypeId type) const { return byType[static_cast<std::size_t>(type)]; }
    std::int64_t connections = 0;  // accepted
    std::int64_t requests = 0;     // KR and KD records received, all types
    // By type, in the order of host/request_types.h; otherKr: any other KR.
    std::int64_t byType[host::kRequestTypeCount] = {};
    std::int64_t otherKr = 0;
    std::int64_t answersOk = 0, answersError = 0, dropped = 0;
    std::int64_t lsReceived = 0, laReceived = 0, leReceived = 0;  // incl. a final LE at stop
    std::int64_t ldReceived = 0, lrReceived = 0, otherReceived = 0;
    std::int64_t lsSent = 0, laSent = 0, leSent = 0, ldSent = 0, lrSent = 0;
    std::int64_t noiseBytesReceived = 0;  // bytes outside any record
    std::int64_t bytesReceived = 0, bytesSent = 0;
    std::int64_t closedByPeer = 0, resetByPeer = 0;  // how connections ended from the far side
    std::int64_t closedBySimulator = 0, resetBySimulator = 0;  // closeAfter, resetAfter
    std::int64_t acceptPauses = 0;
    std::int64_t extraAnswersSent = 0;  // KAs that answer no request (doubleAnswerEvery, answerWithLa)
    std::int64_t tornLaSent = 0;        // LAs cut short (tornLaConnections)
    std::int64_t tornAnswersSent = 0;   // KAs cut short (tornAnswerEvery)
};

// One piece of traffic as it went over the wire: a record received, or the
// bytes of one write (a split record gives several).
struct WireEntry {
    int connection = 0;  // 1 for the first connection accepted
    bool sent = false;
    bool isRecord = false;  // one whole framed record; otherwise noise or a piece
    std::string bytes;
};

class Simulator {
public:
    explicit Simulator(Options options = Options());
    ~Simulator();  // stops
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts listening. False when the host is not a loopback address (and
    // anyAddress is not set), the port is in use or cannot be bound, or it
    // is running already; startError() then says which.
    bool start();
    std::string startError() const;
    // The port listened on (the one picked for port 0); 0 before start().
    int port() const;
    // Ends every connection (after reading what has already arrived, so a
    // final LE is counted), stops listening and joins every thread. A later
    // start() listens on the same port again; counters go on counting.
    void stop();
    bool running() const;

    // Changes answers and faults while running; host, port and trace stay.
    void setOptions(const Options& options);

    Counters counters() const;
    // Whether connections are accepted now (false while an accept pause runs).
    bool accepting() const;
    int openConnections() const;
    // The latest traffic, oldest first (at most the last 20000 entries).
    std::vector<WireEntry> wire() const;
    // The records received, framed, oldest first (from wire()).
    std::vector<std::string> receivedRecords() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The counters as a few readable lines, as the program prints them at its end.
std::string formatCounters(const Counters& counters);

}  // namespace kc::sim
