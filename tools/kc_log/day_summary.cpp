#include "kc_log/day_summary.h"
#include "kc_log/uncertain_cards.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kc_log/glossary.h"
#include "log/messages.h"

namespace kc::kclog {
namespace {

using text::MessageId;

// A value of the parameters line ("...; TIMEOUT KR=5; ..."), or -1.
int parameter(const std::string& detail, const char* name) {
    std::string key = std::string("; ") + name + "=";
    std::string padded = "; " + detail;
    std::size_t at = padded.find(key);
    if (at == std::string::npos) return -1;
    return std::atoi(padded.c_str() + at + key.size());
}

// The request's type as its description names it first ("KRN room 101, ...").
std::string typeOf(const std::string& description) {
    std::size_t end = description.find_first_of(" ,;\t");
    std::string first = description.substr(0, end);
    if (first.size() >= 2 && first.size() <= 3 && (first.compare(0, 2, "KR") == 0 || first == "KD")) return first;
    return "?";
}

}  // namespace

const char* checkReasonText(CheckReason reason) {
    switch (reason) {
        case CheckReason::SecondCard:
            return "answered only after the request was sent again: the keycard system may have made a card for each send";
        case CheckReason::CancelRepeated:
            return "answered only after the cancellation was sent again: it may have been carried out more than once";
        case CheckReason::ResendAnswered:
            return "answered only after the request was sent again: the keycard system may have acted on each send";
        case CheckReason::CardMayBeMade:
            return "given up without an answer: the card may have been made, or not at all";
        case CheckReason::KeysMayBeCancelled:
            return "given up without an answer: the keys may or may not have been cancelled";
        case CheckReason::HeldAtStop:
            return "sent, and the protocol stopped before the answer came: the card may have been made, or not at all";
    }
    return "";
}

const char* frontDeskAction(CheckReason reason) {
    switch (reason) {
        case CheckReason::SecondCard:
        case CheckReason::ResendAnswered:
            return "look the room up at the keycard PC; cancel any card for it that the guest was not given";
        case CheckReason::CancelRepeated:
        case CheckReason::KeysMayBeCancelled:
            return "look the room up at the keycard PC: see which keys are cancelled before cancelling again";
        case CheckReason::CardMayBeMade:
        case CheckReason::HeldAtStop:
            return "look the room up at the keycard PC before making the card again; cancel a card made that no one holds";
    }
    return "";
}

int AnswerTimes::typical() const {
    if (seconds.empty()) return 0;
    std::vector<int> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

int AnswerTimes::slowest() const {
    return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end());
}

std::string channelLabel(const std::string& name, const std::string& address) {
    return address.empty() ? name : name + " " + address;
}

SummaryBuilder::Channel& SummaryBuilder::channel(const Entry& e) {
    std::string key = e.name + '\t' + e.address;
    auto it = byKey_.find(key);
    if (it != byKey_.end()) return channels_[it->second];
    byKey_[key] = channels_.size();
    channels_.emplace_back();
    channels_.back().summary.name = e.name;
    channels_.back().summary.address = e.address;
    channels_.back().since = e.secondsOfDay();
    return channels_.back();
}

namespace {

// A state from..to on the timeline: none of no length, and one run for a
// state that goes on across a moment that left no second of its own.
void addInterval(std::vector<Interval>& timeline, int from, int to, LinkState state) {
    if (to <= from) return;
    if (!timeline.empty() && timeline.back().state == state && timeline.back().to == from) {
        timeline.back().to = to;
        return;
    }
    timeline.push_back({from, to, state});
}

}  // namespace

SummaryBuilder::Channel* SummaryBuilder::protocolChannelAt(const std::string& address) {
    for (auto it = channels_.rbegin(); it != channels_.rend(); ++it) {
        if (it->summary.address == address && it->summary.name == text::kInstanceChannelName.c_str()) return &*it;
    }
    return nullptr;
}

void SummaryBuilder::move(Channel& c, LinkState to, int at) {
    if (c.state == to) return;
    ChannelSummary& s = c.summary;
    addInterval(s.timeline, c.since, at, c.state);
    if (c.state == LinkState::Down && at - c.since > s.longestDown) {
        s.longestDown = at - c.since;
        s.longestDownFrom = c.since;
        s.longestDownOpen = false;
    }
    c.state = to;
    c.since = at;
}

void SummaryBuilder::count(Channel& c, Outcome outcome, int at) {
    int hour = std::min(std::max(at / 3600, 0), 23);
    ++c.summary.perHour[hour][static_cast<int>(outcome)];
}

void SummaryBuilder::fail(Channel& c, const Entry& e, const char* kind, std::string description,
                          std::string reason) {
    day_.failures.push_back({e.secondsOfDay(), channelLabel(c.summary.name, c.summary.address), kind,
                             std::move(description), std::move(reason)});
}

// A connection problem line: counted always, kept while there are few (a
// day of refusals can hold a million of them).
void SummaryBuilder::problem(Failure f) {
    ++day_.connectionProblemLines;
    if (day_.connectionProblems.size() < DaySummary::kMostProblemsKept) day_.connectionProblems.push_back(std::move(f));
}

void SummaryBuilder::check(Channel& c, const Entry& e, CheckReason reason, bool logged) {
    if (logged && c.checkInferred >= 0) {
        // kc_log named it at the answer already; the module's line says which.
        day_.cardsToCheck[static_cast<std::size_t>(c.checkInferred)].reason = reason;
        c.checkInferred = -1;
        c.checkLogged = true;
        return;
    }
    if (logged && c.checkLogged) return;
    // The module's lines carry the request's description; the answer's
    // detail is the keycard system's, so an inferred one takes the send's.
    std::string description = logged && e.hasDetail && !e.detail.empty() ? e.detail : c.pendingDescription;
    day_.cardsToCheck.push_back({e.secondsOfDay(), channelLabel(c.summary.name, c.summary.address),
                                 description, reason, c.sends, c.brokenSends});
    ++c.summary.cardsToCheck;
    if (logged) {
        c.checkLogged = true;
    } else {
        c.checkInferred = static_cast<int>(day_.cardsToCheck.size() - 1);
    }
}

// An answer to the request out: its time against the wait in force.
void SummaryBuilder::answered(Channel& c, int at) {
    if (!c.pending) return;
    c.pending = false;
    // A send that met a broken link measures the outage, not the keycard
    // system's answer time.
    if (c.brokenSends > 0) return;
    std::string type = typeOf(c.pendingDescription);
    auto it = std::find_if(day_.answerTimes.begin(), day_.answerTimes.end(),
                           [&](const AnswerTimes& t) { return t.type == type; });
    if (it == day_.answerTimes.end()) {
        day_.answerTimes.push_back({});
        day_.answerTimes.back().type = type;
        it = day_.answerTimes.end() - 1;
    }
    int took = at - c.firstSendAt;
    int wait = type == "KD" ? c.timeout : (type == "?" ? -1 : c.timeoutKr);
    it->seconds.push_back(took);
    // The log's clock has whole seconds: a request sent again after its
    // wait ran out, with no torn record to explain it, was answered later
    // than the wait however short the seconds make it look.
    const bool resentForTime = c.sends > 1 && !c.tornWhilePending;
    if (wait >= 0) {
        if (took > wait || resentForTime) ++it->afterTimeout;
        if (std::find(it->timeoutsInForce.begin(), it->timeoutsInForce.end(), wait) == it->timeoutsInForce.end()) {
            it->timeoutsInForce.push_back(wait);
        }
    }
}

void SummaryBuilder::started(Channel& c, const Entry& e) {
    (void)e;
    ++c.running;
    if (c.state == LinkState::Stopped || c.state == LinkState::Unknown) move(c, LinkState::Down, e.secondsOfDay());
}

void SummaryBuilder::add(const Entry& e) {
    if (e.garbled) return;
    const int at = e.secondsOfDay();
    if (day_.entries++ == 0) {
        char date[16];
        std::snprintf(date, sizeof date, "%02d.%02d.%04d", e.day, e.month, e.year);
        day_.date = date;
        day_.firstSecond = at;
    }
    day_.firstSecond = std::min(day_.firstSecond, at);
    day_.lastSecond = std::max(day_.lastSecond, at);

    if (e.source == Source::Tcp) {
        if (e.level <= 1) {
            problem({at, channelLabel(e.name, e.address), "TCP module",
                                               e.message, e.detail});
        }
        // A break ends the link the moment it happens, though the protocol
        // notices it only at its next look or after its wait for an answer.
        const tcp::messages::MessageText* row = tcpText(e.message);
        Channel* link = protocolChannelAt(e.address);
        if (row != nullptr && row->kind == text::TextKind::LinkLost && link != nullptr) {
            ++link->summary.connectionBreaks;
        }
        if (row != nullptr && row->kind == text::TextKind::LinkLost && link != nullptr &&
            link->state == LinkState::Up) {
            ++link->summary.linkBreaks;
            link->brokenByTcp = true;
            move(*link, LinkState::Down, at);
        }
        return;
    }
    addProtocol(e);
}

void SummaryBuilder::addProtocol(const Entry& e) {
    const int at = e.secondsOfDay();
    Channel& c = channel(e);
    ChannelSummary& s = c.summary;
    const std::string& m = e.message;
    std::string value;
    const text::MessageText* row = moduleText(m, &value);
    if (row != nullptr) {
        switch (row->id) {
            case MessageId::kSending:
            case MessageId::kResending:
                if (row->id == MessageId::kSending) {
                    ++s.sent;
                    c.sends = 0;
                    c.brokenSends = 0;
                    c.firstSendAt = at;
                    c.checkLogged = false;
                    c.checkInferred = -1;
                    c.heldAtStop = false;
                    c.tornWhilePending = false;
                } else {
                    ++s.resent;
                }
                ++c.sends;
                c.pending = true;
                c.pendingDescription = e.detail;
                break;
            case MessageId::kAnswerOkFormat:
                ++s.answeredOk;
                count(c, Outcome::Ok, at);
                if (c.pending && c.sends > 1 && !c.checkLogged) {
                    const std::string type = typeOf(c.pendingDescription);
                    check(c, e,
                          type == "KD"  ? CheckReason::CancelRepeated
                          : type == "?" ? CheckReason::ResendAnswered
                                        : CheckReason::SecondCard,
                          false);
                }
                answered(c, at);
                break;
            case MessageId::kAnswerError:
                ++s.answeredError;
                count(c, Outcome::Error, at);
                fail(c, e, "error answer", c.pendingDescription, e.detail);
                answered(c, at);
                break;
            case MessageId::kGiveUpLog:
            case MessageId::kGiveUpHost:
                ++s.givenUp;
                count(c, Outcome::GivenUp, at);
                fail(c, e, "given up", e.hasDetail ? e.detail : c.pendingDescription,
                     "no answer after " + std::to_string(c.sends) + (c.sends == 1 ? " send" : " sends"));
                c.pending = false;
                break;
            case MessageId::kNotSupported:
                ++s.refused;
                count(c, Outcome::Refused, at);
                // The request is known by its type only (the detail).
                fail(c, e, "refused", e.detail, m);
                break;
            case MessageId::kAnswerUnknownRequest:
                ++s.lateAnswers;
                break;
            case MessageId::kSendNotCounted:
                ++s.sendsNotCounted;
                ++c.brokenSends;
                break;
            case MessageId::kBrokenRecord:
                ++s.brokenRecords;
                if (c.pending) c.tornWhilePending = true;
                c.brokenSinceFirst = 0;
                break;
            case MessageId::kBrokenRecordsSinceFirstFormat: {
                // Each count is the run's since its first line, as the TCP
                // module's sums are: only what it adds to the last is new.
                long long since = std::max(0LL, std::atoll(value.c_str()));
                if (since > c.brokenSinceFirst) s.brokenRecords += since - c.brokenSinceFirst;
                if (c.pending) c.tornWhilePending = true;
                c.brokenSinceFirst = std::max(c.brokenSinceFirst, since);
                break;
            }
            case MessageId::kSecondCardMayExistFormat:
                check(c, e, CheckReason::SecondCard, true);
                break;
            case MessageId::kCancelMayBeRepeatedFormat:
                check(c, e, CheckReason::CancelRepeated, true);
                break;
            case MessageId::kKeysMayBeCancelled:
                check(c, e, c.heldAtStop ? CheckReason::HeldAtStop : CheckReason::KeysMayBeCancelled, true);
                break;
            case MessageId::kCardMayBeMade:
                ++s.cardMayBeMade;
                check(c, e, c.heldAtStop ? CheckReason::HeldAtStop : CheckReason::CardMayBeMade, true);
                break;
            case MessageId::kSentNoAnswerBeforeStop:
                c.heldAtStop = true;
                break;
            case MessageId::kParametersInForce:
                c.timeout = parameter(e.detail, "TIMEOUT");
                c.timeoutKr = parameter(e.detail, "TIMEOUT KR");
                break;
            case MessageId::kProgramProcessFormat: {
                {
                    auto known = std::find_if(day_.programs.begin(), day_.programs.end(),
                                              [&](const DaySummary::Program& p) { return p.name == value; });
                    if (known == day_.programs.end()) {
                        day_.programs.push_back({value, 0, at, at});
                        known = day_.programs.end() - 1;
                    }
                    ++known->starts;
                    known->lastAt = at;
                }
                // The line comes at a start, before or after "Protokol: N je
                // pokrenut": the programs already running are those started
                // before this one, on any channel.
                int others = running_ - (half_ == StartHalf::StartedFirst ? 1 : 0);
                if (others > 0 && value != program_) day_.programsOverlap = true;
                half_ = half_ == StartHalf::StartedFirst ? StartHalf::None : StartHalf::ProgramFirst;
                program_ = value;
                break;
            }
            case MessageId::kSentLe:
            case MessageId::kLeNotSent:
                if (c.pending) ++s.releasedAtStop;
                c.pending = false;
                if (c.running <= 1) move(c, LinkState::Stopped, at);
                break;
            case MessageId::kStopped:
                c.running = std::max(0, c.running - 1);
                running_ = std::max(0, running_ - 1);
                // Another program's protocol on the same channel goes on.
                if (c.running == 0) move(c, LinkState::Stopped, at);
                break;
            case MessageId::kStartedFormat:
                ++running_;
                half_ = half_ == StartHalf::ProgramFirst ? StartHalf::None : StartHalf::StartedFirst;
                started(c, e);
                break;
            case MessageId::kNoCommModule:
            case MessageId::kCommModuleLoadFailed:
            case MessageId::kThreadStartFailedFormat:
                ++s.failedStarts;
                move(c, LinkState::Down, at);
                problem({at, channelLabel(s.name, s.address), "start", m, e.detail});
                break;
            case MessageId::kLinkInitInProgress:
                // With two programs on one channel, one's link start is no
                // break of the other's link.
                if (c.state == LinkState::Up && !c.brokenByTcp && c.running <= 1) ++s.linkBreaks;
                c.brokenByTcp = false;
                if (c.running <= 1) move(c, LinkState::Down, at);
                break;
            case MessageId::kLinkInitDone:
                ++s.linkStarts;
                c.brokenByTcp = false;
                move(c, LinkState::Up, at);
                break;
            case MessageId::kLinkInitFailed:
                ++s.handshakeFailures;
                problem({at, channelLabel(s.name, s.address), "link", m, e.detail});
                break;
            case MessageId::kPeerBrokeLink:
                if (c.state == LinkState::Up) {
                    ++s.linkBreaks;
                    c.brokenByTcp = true;
                    move(c, LinkState::Down, at);
                }
                problem({at, channelLabel(s.name, s.address), "link", m, e.detail});
                break;
            default:
                break;
        }
    }
    if (e.level == 0) fail(c, e, "error", std::string(), e.hasDetail ? m + ": " + e.detail : m);
}

DaySummary SummaryBuilder::finish() {
    for (Channel& c : channels_) {
        ChannelSummary& s = c.summary;
        if (c.state == LinkState::Down) {
            int length = day_.lastSecond - c.since;
            if (length > s.longestDown) {
                s.longestDown = length;
                s.longestDownFrom = c.since;
                s.longestDownOpen = true;
            }
        }
        addInterval(s.timeline, c.since, day_.lastSecond, c.state);
        day_.channels.push_back(s);
    }
    auto byTime = [](const Failure& a, const Failure& b) { return a.at < b.at; };
    std::stable_sort(day_.failures.begin(), day_.failures.end(), byTime);
    std::stable_sort(day_.connectionProblems.begin(), day_.connectionProblems.end(), byTime);
    std::stable_sort(day_.cardsToCheck.begin(), day_.cardsToCheck.end(),
                     [](const CardToCheck& a, const CardToCheck& b) { return a.at < b.at; });
    return day_;
}

}  // namespace kc::kclog
