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

struct ChannelSummary {
    std::string name, address;
    std::int64_t sent = 0, resent = 0, answeredOk = 0, answeredError = 0, givenUp = 0, refused = 0;
    std::int64_t releasedAtStop = 0;  // out when the thread ended; offered again by the host
    std::int64_t lateAnswers = 0;
    std::int64_t cardMayBeMade = 0;  // see uncertain_cards.h
    std::int64_t linkStarts = 0, linkBreaks = 0, handshakeFailures = 0;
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
    std::vector<Failure> connectionProblems;  // the link's and the TCP module's troubles
    std::string date;  // "DD.MM.YYYY" of the first entry
    int firstSecond = -1, lastSecond = -1;
    std::int64_t entries = 0;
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
        bool brokenByTcp = false;  // the break is counted already
    };
    Channel& channel(const Entry& e);
    Channel* protocolChannelAt(const std::string& address);
    void move(Channel& c, LinkState to, int at);
    void count(Channel& c, Outcome outcome, int at);
    void fail(Channel& c, const Entry& e, const char* kind, std::string description, std::string reason);

    std::vector<Channel> channels_;
    std::map<std::string, std::size_t> byKey_;
    DaySummary day_;
};

std::string channelLabel(const std::string& name, const std::string& address);

}  // namespace kc::kclog
