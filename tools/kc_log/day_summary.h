// What a day's protocol log says happened, per log channel: the requests
// and how they ended, the link's starts and breaks, when the link was up and
// down, and every failure. The log names no database in its lines (the
// host's description of a request is free text); its channel, the name and
// address columns, is the protocol instance with its keycard connection.
//
// Which lines mark which event:
//   "Šalje se zahtjev"                 a request sent (its first send)
//   "Ponovno slanje zahtjeva"          a request sent again
//   "Primljen je KA - OK (...)"        answered OK
//   "Primljen je KA - ERR"             answered with an error (detail: its CT text)
//   "Odgovor na zahtjev nije primljen,zahtjev se briše "  given up
//   "Zahtjev nije podržan"             refused without being sent
//   "Primljen je KA za nepoznati zahtjev"  an answer that came too late
//   "Kartica je možda izrađena, ..."   a request whose card may have been made
//   "Moguća je druga kartica: ..."     answered after a resend: a second card
//   "Poništenje je možda izvršeno ..." a cancellation answered after a resend
//   "Ključevi su možda poništeni ..."  a cancellation given up
//   "Zahtjev je poslan, odgovor nije primljen prije zaustavljanja"  held at a stop
//   "Parametri u primjeni"             the timeouts in force from this start
//   "Program i proces: ..."            the program that started; two at once
//                                      share the log
//   "Poslan je LE"                     the protocol thread's end; a request
//                                      still out is given back to the host
//   "Inicijalizacija veze u toku"      the link being started: at a start, or
//                                      after a break when the link was up
//   "Veza je inicijalizirana"          the link is up
//   "Protokol: N je pokrenut", "Protokol je zaustavljen"  start and stop
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kc_log/log_entry.h"

namespace kc::kclog {

enum class Outcome { Ok, Error, GivenUp, Refused };
constexpr int kOutcomes = 4;

enum class LinkState { Unknown, Stopped, Down, Up };

struct Interval {
    int from = 0;  // seconds of the day
    int to = 0;
    LinkState state = LinkState::Unknown;
};

struct Failure {
    int at = 0;
    std::string channel;
    std::string kind;         // "error answer", "given up", "refused", "error"
    std::string description;  // the host's description of the request (1250)
    std::string reason;       // 1250
};

// Why a request's card must be checked at the keycard PC.
enum class CheckReason {
    SecondCard,        // a key request answered after more than one send
    CancelRepeated,    // a cancellation answered after more than one send
    ResendAnswered,    // answered after more than one send, the request's type not known
    CardMayBeMade,     // a key request given up: made once, or not at all
    KeysMayBeCancelled,  // a cancellation given up
    HeldAtStop,        // sent, and the protocol stopped before its answer
};

struct CardToCheck {
    int at = 0;
    std::string channel;      // 1250
    std::string description;  // the host's description of the request (1250)
    CheckReason reason = CheckReason::CardMayBeMade;
    int sends = 0;            // sends of the request the log shows
    int brokenSends = 0;      // of them, sends the link broke after
};

// The plain words of a reason, and what the front desk does.
const char* checkReasonText(CheckReason reason);
const char* frontDeskAction(CheckReason reason);

// How long answers took, per request type, against the time the module
// waits for them.
struct AnswerTimes {
    std::string type;  // "KRN", "KD", ... from the description; "?" when it names none
    std::vector<int> seconds;  // from the first send to the answer, per answered request
    // Answers that came later than the wait in force: by the clock, or sent
    // again when the wait ran out with no torn record to explain it.
    std::int64_t afterTimeout = 0;
    std::vector<int> timeoutsInForce;  // the waits in force when they were sent, each once
    int typical() const;  // the median
    int slowest() const;
};

struct ChannelSummary {
    std::string name, address;
    std::int64_t sent = 0, resent = 0, answeredOk = 0, answeredError = 0, givenUp = 0, refused = 0;
    std::int64_t releasedAtStop = 0;  // out when the thread ended; offered again by the host
    std::int64_t lateAnswers = 0;
    std::int64_t cardMayBeMade = 0;  // see uncertain_cards.h
    std::int64_t cardsToCheck = 0;   // requests named in DaySummary::cardsToCheck
    std::int64_t brokenRecords = 0;  // torn records: the first line and the counts after it
    std::int64_t sendsNotCounted = 0;
    std::int64_t linkStarts = 0, linkBreaks = 0, handshakeFailures = 0;
    // Every "Connection broken" line of the TCP module's log at this address,
    // the link up or not (linkBreaks counts only those that took it down).
    std::int64_t connectionBreaks = 0;
    std::int64_t failedStarts = 0;  // starts that could not load or start anything
    int longestDown = -1;  // seconds; -1: never down
    int longestDownFrom = 0;
    bool longestDownOpen = false;  // still down at the log's end
    std::vector<Interval> timeline;
    std::array<std::array<std::int64_t, kOutcomes>, 24> perHour{};
};

struct DaySummary {
    std::vector<ChannelSummary> channels;  // in order of first appearance
    std::vector<Failure> failures;         // request failures and errors, in time order
    // The link's and the TCP module's troubles: the first kMostProblemsKept
    // lines, and how many there were in all.
    std::vector<Failure> connectionProblems;
    std::int64_t connectionProblemLines = 0;
    static constexpr std::size_t kMostProblemsKept = 1000;
    std::vector<CardToCheck> cardsToCheck;    // in time order
    std::vector<AnswerTimes> answerTimes;     // per request type, in order of first answer
    struct Program {
        std::string name;  // the "Program i proces" value (1250): "Host.exe pid 4242"
        std::int64_t starts = 0;
        int firstAt = 0, lastAt = 0;  // its first start, its last start
    };
    std::vector<Program> programs;  // each once, in order of first start
    bool programsOverlap = false;  // a program started while another's protocol ran
    std::string date;  // "DD.MM.YYYY" of the first entry
    int firstSecond = -1, lastSecond = -1;
    std::int64_t entries = 0;
    // The wire trace read beside the log (wire_trace_reader.h): empty when none.
    std::string wireTrace;
    std::int64_t wireSends = 0, wireSendsInLog = 0;
};

// Feed the entries of one day in the merged order (readMerged): the TCP
// module's lines go to the connection problems, and its breaks take the
// link of the protocol channel with the same address down at once. The
// link is down from a break or a failed start to the next
// "Veza je inicijalizirana".
class SummaryBuilder {
public:
    void add(const Entry& entry);
    DaySummary finish();

private:
    struct Channel {
        ChannelSummary summary;
        LinkState state = LinkState::Unknown;
        int since = 0;
        bool pending = false;
        std::string pendingDescription;
        int sends = 0;
        int brokenSends = 0;
        int firstSendAt = 0;
        bool checkLogged = false;   // the module named this request's card already
        int checkInferred = -1;     // index in cardsToCheck of one kc_log added at the answer
        bool heldAtStop = false;    // the next "card may be made" is the stop's
        int timeout = -1, timeoutKr = -1;  // in force, from the parameters line
        long long brokenSinceFirst = 0;  // the last count of the run of torn records
        bool tornWhilePending = false;   // a torn record came while the request was out
        int running = 0;            // programs whose protocol runs on this channel
        bool brokenByTcp = false;  // the break is counted already
    };
    Channel& channel(const Entry& e);
    Channel* protocolChannelAt(const std::string& address);
    void move(Channel& c, LinkState to, int at);
    void count(Channel& c, Outcome outcome, int at);
    void fail(Channel& c, const Entry& e, const char* kind, std::string description, std::string reason);
    void problem(Failure f);
    void addProtocol(const Entry& e);
    void check(Channel& c, const Entry& e, CheckReason reason, bool logged);
    void answered(Channel& c, int at);
    void started(Channel& c, const Entry& e);

    // Which line of a start's pair (its program line, "Protokol: N je
    // pokrenut") came without the other yet.
    enum class StartHalf { None, ProgramFirst, StartedFirst };
    StartHalf half_ = StartHalf::None;
    int running_ = 0;      // protocols started and not stopped, on any channel
    std::string program_;  // the last "Program i proces" value

    std::vector<Channel> channels_;
    std::map<std::string, std::size_t> byKey_;
    DaySummary day_;
};

std::string channelLabel(const std::string& name, const std::string& address);

}  // namespace kc::kclog
