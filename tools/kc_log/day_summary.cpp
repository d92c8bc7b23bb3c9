#include "kc_log/day_summary.h"
#include "kc_log/uncertain_cards.h"

#include <algorithm>
#include <cstring>

#include "log/messages.h"

namespace kc::kclog {
namespace {

bool is(const std::string& message, const char* text) { return message == text; }

// A text with a conversion, matched by its part before the '%'.
bool startsAs(const std::string& message, const char* format) {
    const char* percent = std::strchr(format, '%');
    std::size_t n = percent == nullptr ? std::strlen(format) : static_cast<std::size_t>(percent - format);
    return message.compare(0, n, format, n) == 0;
}

bool isGiveUp(const std::string& message) {
    return is(message, text::kGiveUpLog) || is(message, text::kGiveUpHost);
}

}  // namespace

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
            day_.connectionProblems.push_back({at, channelLabel(e.name, e.address), "TCP module",
                                               e.message, e.detail});
        }
        // A break ends the link the moment it happens, though the protocol
        // notices it only at its next look or after its wait for an answer.
        Channel* link = protocolChannelAt(e.address);
        if (link != nullptr && link->state == LinkState::Up && e.level == 1 &&
            e.message.rfind("Connection broken", 0) == 0) {
            ++link->summary.linkBreaks;
            link->brokenByTcp = true;
            move(*link, LinkState::Down, at);
        }
        return;
    }
    Channel& c = channel(e);
    ChannelSummary& s = c.summary;
    const std::string& m = e.message;
    if (saysCardMayBeMade(m)) ++s.cardMayBeMade;
    if (is(m, text::kSending) || is(m, text::kResending)) {
        if (is(m, text::kSending)) {
            ++s.sent;
            c.sends = 0;
        } else {
            ++s.resent;
        }
        ++c.sends;
        c.pending = true;
        c.pendingDescription = e.detail;
    } else if (startsAs(m, text::kAnswerOkFormat)) {
        ++s.answeredOk;
        count(c, Outcome::Ok, at);
        c.pending = false;
    } else if (is(m, text::kAnswerError)) {
        ++s.answeredError;
        count(c, Outcome::Error, at);
        fail(c, e, "error answer", c.pendingDescription, e.detail);
        c.pending = false;
    } else if (isGiveUp(m)) {
        ++s.givenUp;
        count(c, Outcome::GivenUp, at);
        fail(c, e, "given up", e.hasDetail ? e.detail : c.pendingDescription,
             "no answer after " + std::to_string(c.sends) + (c.sends == 1 ? " send" : " sends"));
        c.pending = false;
    } else if (is(m, text::kNotSupported)) {
        ++s.refused;
        count(c, Outcome::Refused, at);
        // The request is known by its type only (the detail).
        fail(c, e, "refused", e.detail, m);
    } else if (is(m, text::kAnswerUnknownRequest)) {
        ++s.lateAnswers;
    } else if (is(m, text::kSentLe) || is(m, text::kLeNotSent)) {
        if (c.pending) ++s.releasedAtStop;
        c.pending = false;
        move(c, LinkState::Stopped, at);
    } else if (is(m, text::kStopped)) {
        move(c, LinkState::Stopped, at);
    } else if (startsAs(m, text::kStartedFormat)) {
        if (c.state == LinkState::Stopped || c.state == LinkState::Unknown) move(c, LinkState::Down, at);
    } else if (is(m, text::kNoCommModule) || is(m, text::kCommModuleLoadFailed) ||
               startsAs(m, text::kThreadStartFailedFormat)) {
        ++s.failedStarts;
        move(c, LinkState::Down, at);
        day_.connectionProblems.push_back({at, channelLabel(s.name, s.address), "start", m, e.detail});
    } else if (is(m, text::kLinkInitInProgress)) {
        if (c.state == LinkState::Up && !c.brokenByTcp) ++s.linkBreaks;
        c.brokenByTcp = false;
        move(c, LinkState::Down, at);
    } else if (is(m, text::kLinkInitDone)) {
        ++s.linkStarts;
        c.brokenByTcp = false;
        move(c, LinkState::Up, at);
    } else if (is(m, text::kLinkInitFailed)) {
        ++s.handshakeFailures;
        day_.connectionProblems.push_back({at, channelLabel(s.name, s.address), "link", m, e.detail});
    } else if (is(m, text::kPeerBrokeLink)) {
        if (c.state == LinkState::Up) {
            ++s.linkBreaks;
            c.brokenByTcp = true;
            move(c, LinkState::Down, at);
        }
        day_.connectionProblems.push_back({at, channelLabel(s.name, s.address), "link", m, e.detail});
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
    return day_;
}

}  // namespace kc::kclog
