#include "keycard_system.h"

#include "trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kc::simulation {

namespace {

std::string visible(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\x02') out += "<STX>";
        else if (c == '\x03') out += "<ETX>";
        else if (static_cast<unsigned char>(c) < 0x20) out += "<?>";
        else out += c;
    }
    return out.size() > 200 ? out.substr(0, 200) + "..." : out;
}

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';

std::string framed(const std::string& body) { return std::string(1, kStx) + body + kEtx; }

// The value of field id ("RN") in a record body; empty when absent.
std::string fieldOf(const std::string& body, const char* id) {
    std::string key = std::string("|") + id;
    std::size_t at = body.find(key);
    if (at == std::string::npos) return std::string();
    at += key.size();
    return body.substr(at, body.find('|', at) - at);
}

// A connection accepted must see its link started within this, unless the
// keycard system kept quiet or the link broke meanwhile.
constexpr std::int64_t kLinkStartLimitMs = 60000;

// An answer wait ends within its limit and this: the receive that is under
// way when the limit passes, the pause between empty receives, the step to
// the next send.
constexpr std::int64_t kAnswerWaitBoundMs = 1000;

}  // namespace

KeycardSystem::KeycardSystem(std::uint64_t seed, SimMachine& machine, const PeerSettings& settings)
    : machine_(machine), settings_(settings), random_(seed) {
    peer_.context = this;
    peer_.open = &onOpen;
    peer_.close = &onClose;
    peer_.send = &onSend;
    peer_.receive = &onReceive;
    peer_.check = &onCheck;
    nextNoise_ = machine_.now() + 60000;
}

std::int32_t KeycardSystem::onOpen(void* self) { return static_cast<KeycardSystem*>(self)->open(); }
void KeycardSystem::onClose(void* self) { static_cast<KeycardSystem*>(self)->close(); }
std::int32_t KeycardSystem::onSend(void* self, const char* bytes, std::int32_t count) {
    return static_cast<KeycardSystem*>(self)->send(
        std::string(bytes != nullptr ? bytes : "", bytes != nullptr && count > 0 ? count : 0));
}
std::int32_t KeycardSystem::onReceive(void* self, char* buffer, std::int32_t size) {
    return static_cast<KeycardSystem*>(self)->receive(buffer, size);
}
std::int32_t KeycardSystem::onCheck(void* self, std::int32_t mode) {
    return static_cast<KeycardSystem*>(self)->check(mode);
}

int KeycardSystem::draw(int below) {
    return static_cast<int>(random_() % static_cast<std::uint64_t>(below));
}

void KeycardSystem::violation(std::string text, std::string known) {
    if (known.empty()) keepTraceOfFailure();
    violations_.push_back(Violation{std::move(text), std::move(known)});
}

std::string KeycardSystem::linkRecord(const char* type) const {
    return framed(std::string(type) + "|DA270102|TI101500|");
}

void KeycardSystem::queue(std::int64_t atMs, std::string bytes,
                          std::vector<std::pair<RequestId, std::string>> answers, bool torn) {
    // Bytes keep their order on the link: none is due before the last one.
    if (!inbox_.empty()) atMs = std::max(atMs, inbox_.back().dueMs);
    if (bytes.find("\x02LS|") != std::string::npos) lsOnThisConnection_ = true;
    const bool stale = bytes.find("|$2S") != std::string::npos;
    inbox_.push_back(Chunk{atMs, std::move(bytes), std::move(answers), torn, stale});
}

void KeycardSystem::newConnection() {
    ++connection_;
    trace(machine_.now(), "conn " + std::to_string(connection_) + " opened");
    connected_ = true;
    broken_ = false;
    handshakeDone_ = false;
    lsSent_ = false;
    laSent_ = false;
    lsOnThisConnection_ = false;
    tornInHandshake_ = false;
    acceptedAt_ = machine_.now();
    inbox_.clear();
    given_.clear();
    givenBytes_ = takenBytes_ = staleEndsAt_ = 0;
    lastSent_ = -1;
    trickle_ = 0;
    floodUntil_ = 0;
    floodWaitFrom_ = -1;
    nextLs_ = machine_.now() + 20 + draw(300);
}

std::int32_t KeycardSystem::open() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (machine_.now() < refuseUntil_) return -1;
    newConnection();
    return 0;
}

void KeycardSystem::close() {
    std::lock_guard<std::mutex> guard(mutex_);
    trace(machine_.now(), "conn " + std::to_string(connection_) + " closed by the module");
    connected_ = false;
    floodWaitFrom_ = -1;
    inbox_.clear();
}

std::int32_t KeycardSystem::check(std::int32_t mode) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (connected_ && !broken_) return 0;
    // As the TCP module does: an active check of a broken connection tries
    // again; the next check sees whether it came up.
    if (mode == 1 && broken_ && machine_.now() >= refuseUntil_) newConnection();
    return 1;
}

std::int32_t KeycardSystem::send(const std::string& frame) {
    std::lock_guard<std::mutex> guard(mutex_);
    trace(machine_.now(), "conn " + std::to_string(connection_) + (connected_ && !broken_ ? "" : " (down)") +
                              ": module sends " + visible(frame));
    if (!connected_ || broken_) return -1;
    if (frame.size() < 3 || frame.front() != kStx || frame.back() != kEtx) {
        violation("a send that is not one framed record: " + frame);
        return static_cast<std::int32_t>(frame.size());
    }
    const std::string body = frame.substr(1, frame.size() - 2);
    std::string type = body.substr(0, body.find('|'));
    for (char& c : type) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const std::int64_t now = machine_.now();
    // Whatever the module sends, its answer wait is over.
    floodWaitFrom_ = -1;
    if ((type == "LS" || type == "LA") && !handshakeDone_ && !lsOnThisConnection_) {
        violation("conn " + std::to_string(connection_) + ": the module answered an LS this connection never brought");
    }
    if (type == "LA" && !handshakeDone_ && lsSent_) {
        if (!laSent_) {
            // The module answered our LS with LS and LA: we confirm with LA;
            // its LA to that starts the link.
            std::string segment = linkRecord("LA");
            // A keycard system that answers, in the same segment as its LA
            // on a new link, the last request of the old one that it never
            // answered.
            if (unansweredOfOldLink_ >= 0 && draw(4) == 0) {
                // (Its record stays only while the host has not released it.)
                RequestId old = unansweredOfOldLink_;
                auto r = requests_.find(old);
                const int issued = r != requests_.end() ? ++r->second.answersIssued : 1;
                std::string value = "S" + std::to_string(old) + "-" + std::to_string(issued);
                if (r != requests_.end()) r->second.ok.insert(value);
                segment += framed("KA|ASOK|$2" + value + "|");
            }
            unansweredOfOldLink_ = -1;
            queue(now + 5 + draw(50), segment);
            laSent_ = true;
            return static_cast<std::int32_t>(frame.size());
        }
        handshakeDone_ = true;
        ++handshakes_;
        return static_cast<std::int32_t>(frame.size());
    }
    if (type != "KRN" && type != "KRD" && type != "KRO" && type != "KD") {
        return static_cast<std::int32_t>(frame.size());
    }
    const std::string room = fieldOf(body, "RN");
    // Each instance of a run numbers its rooms from its own hundred thousand.
    RequestId id = std::atol(room.c_str()) % 100000;
    Request& r = requests_[id];
    ++r.sends;
    if (r.logged < r.sends) {
        violation("request " + std::to_string(id) + " reached the keycard system before the log said it was sent");
    }
    if (!handshakeDone_) {
        violation("request " + std::to_string(id) + " sent before the link was started");
    }
    lastSent_ = id;
    if (staleEndsAt_ > takenBytes_ ||
        std::any_of(inbox_.begin(), inbox_.end(), [](const Chunk& c) { return c.stale; })) {
        r.sentOverStale = true;
    }
    answerRequest(id, type == "KD");
    maybeFlood(now);
    return static_cast<std::int32_t>(frame.size());
}

// Now and then a request's answer wait meets a flood: noise without a pause
// for longer than the wait may last.
void KeycardSystem::maybeFlood(std::int64_t now) {
    if (now < floodUntil_) {
        floodWaitFrom_ = now;
        floodReported_ = false;
        return;
    }
    if (!settings_.noise || draw(25) != 0) return;
    // Only a wait that nothing else reaches is measured: nothing of the
    // keycard system's may be on its way (a late second answer would end it).
    if (!inbox_.empty() || givenBytes_ > takenBytes_) return;
    floodUntil_ = now + 3 * settings_.timeoutKrMs + draw(3 * settings_.timeoutKrMs);
    floodWaitFrom_ = now;
    floodReported_ = false;
    ++noise_;
    trace(now, "conn " + std::to_string(connection_) + ": a flood of noise until " + std::to_string(floodUntil_));
}

std::string KeycardSystem::floodPiece() {
    std::string piece;
    while (piece.size() < 48) {
        switch (draw(5)) {
        case 0: piece += '\x05'; break;
        case 1: piece += "stray text "; break;
        case 2: piece += "\x02KA|AS"; break;           // a record the next STX tears
        case 3: piece += "\x02LR|DA27"; break;
        default: piece += std::string(static_cast<std::size_t>(1 + draw(3)), '\x02'); break;  // stray STX
        }
    }
    return piece;
}

void KeycardSystem::answerRequest(RequestId id, bool kd) {
    Request& r = requests_[id];
    const std::int64_t now = machine_.now();
    const std::string n = std::to_string(id) + "-" + std::to_string(++r.answersIssued);
    int fate = draw(100);
    if (!settings_.fates.empty()) {
        fate = settings_.fates.front();
        settings_.fates.erase(settings_.fates.begin());
    }
    auto ok = [&](std::int64_t at, const std::string& value) {
        r.ok.insert(value);
        ++r.cards;
        std::string segment = framed("KA|ASOK|$2" + value + "|");
        // Some keycard systems follow an answer with a link record at once,
        // in the same segment.
        if (draw(6) == 0) segment += linkRecord(draw(2) == 0 ? "LS" : "LD");
        // A record the keycard system began and broke off, just before.
        if (draw(10) == 0) queue(at, "\x02KA|AS", {}, true);
        queue(at, segment, {{id, "complete:" + value}});
    };
    if (fate < 58) {
        ok(now + 5 + draw(settings_.answerWithinMs), "C" + n);
    } else if (fate < 68) {
        const std::string ct = "E" + n;
        r.errors.insert(ct);
        queue(now + 5 + draw(settings_.answerWithinMs), framed("KA|ASERR|CT" + ct + "|"), {{id, "fail:" + ct}});
    } else if (fate < 76) {
        // Late: after the module's wait.
        ok(now + settings_.timeoutKrMs + 100 + draw(settings_.timeoutKrMs), "C" + n);
    } else if (fate < 82) {
        // The card is made; the answer is lost.
        ++r.cards;
        unansweredOfOldLink_ = id;
    } else if (fate < 86) {
        // The request is lost.
        unansweredOfOldLink_ = id;
    } else if (fate < 90) {
        // Answered twice.
        ok(now + 5 + draw(settings_.answerWithinMs), "C" + n);
        const std::string twice = "D" + n;
        r.ok.insert(twice);
        queue(now + 10 + draw(settings_.answerWithinMs), framed("KA|ASOK|$2" + twice + "|"),
              {{id, "complete:" + twice}});
    } else if (fate < 95) {
        // Answered, then the connection is reset.
        ok(now + 5 + draw(settings_.answerWithinMs), "C" + n);
        queue(now + 10 + draw(settings_.answerWithinMs), std::string());
        inbox_.back().bytes = "\x7F";  // a marker chunk: the reset
    } else {
        // The connection is reset before an answer (the card maybe made).
        if (draw(2) == 0) ++r.cards;
        unansweredOfOldLink_ = id;
        broken_ = true;
        trace(now, "conn " + std::to_string(connection_) + " reset by the keycard system before an answer");
    }
    (void)kd;
}

void KeycardSystem::maybeNoise() {
    const std::int64_t now = machine_.now();
    if (!settings_.noise || now < nextNoise_ || !connected_ || broken_) return;
    nextNoise_ = now + 1000 + draw(20 * 60000);
    ++noise_;
    switch (draw(13)) {
    case 0: queue(now, linkRecord("LD")); break;
    case 1: queue(now, linkRecord("LR")); break;
    case 2: queue(now, linkRecord("LS")); break;
    case 3: queue(now, linkRecord("LE")); break;
    case 4: queue(now, "\x05"); break;
    case 5: queue(now, "unframed text"); break;
    case 6:
        // A record torn by the STX of the next one, which must survive.
        queue(now, "\x02LR|DA27", {}, true);
        queue(now, linkRecord("LD"));
        if (!handshakeDone_) tornInHandshake_ = true;
        break;
    case 7: queue(now, framed("XY|A1|")); break;
    case 8: {
        std::string flood;
        for (int i = 0; i < 200; ++i) flood += linkRecord("LR");
        queue(now, flood);
        break;
    }
    case 9: trickle_ = trickle_ == 0 ? 1 : 0; break;
    case 11: queue(now, linkRecord("LA")); break;
    case 10:
        // The connection is reset, and refused for a while.
        broken_ = true;
        refuseUntil_ = now + draw(120000);
        trace(now, "conn " + std::to_string(connection_) + " reset by the keycard system, refusing a while");
        break;
    default:
        // Silence: nothing comes for a while.
        silentUntil_ = now + draw(30000);
        break;
    }
}

std::int32_t KeycardSystem::receive(char* buffer, std::int32_t size) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!connected_ || broken_) return -1;
    const std::int64_t now = machine_.now();
    if (!handshakeDone_) {
        if (now - acceptedAt_ > kLinkStartLimitMs && now >= silentUntil_ + kLinkStartLimitMs) {
            violation("the link was not started within " + std::to_string(kLinkStartLimitMs / 1000) +
                          " s of a connection whose keycard system kept sending LS",
                      tornInHandshake_ ? "torn handshake leaves the link dead" : "");
            acceptedAt_ = now;  // once per minute at most
        }
        // LS until the module answers; a new one every few seconds.
        if (nextLs_ >= 0 && now >= nextLs_ && inbox_.empty()) {
            queue(now, linkRecord("LS"));
            lsSent_ = true;
            laSent_ = false;
            nextLs_ = now + 3000;
        }
    }
    maybeNoise();
    if (now < floodUntil_ && floodWaitFrom_ >= 0 && !floodReported_ &&
        now - floodWaitFrom_ > settings_.timeoutKrMs + kAnswerWaitBoundMs &&
        (stoppingSince_ < 0 || now - std::max(stoppingSince_, floodWaitFrom_) > settings_.stopWaitMs + kAnswerWaitBoundMs)) {
        floodReported_ = true;
        violation("conn " + std::to_string(connection_) + ": the module's answer wait went on for " +
                  std::to_string(now - floodWaitFrom_) + " ms while noise came without a pause (its limit " +
                  std::to_string(settings_.timeoutKrMs) + " ms)");
    }
    if (now < silentUntil_) return 0;
    if (inbox_.empty() || inbox_.front().dueMs > now) {
        if (now >= floodUntil_) return 0;
        const std::string piece = floodPiece().substr(0, static_cast<std::size_t>(size));
        std::memcpy(buffer, piece.data(), piece.size());
        givenBytes_ += static_cast<long long>(piece.size());
        if (!takenLater_) takenLocked(static_cast<std::int32_t>(piece.size()));
        return static_cast<std::int32_t>(piece.size());
    }
    // A record given during a flood may end the module's wait (an answer)
    // or start it again in full (a record with fields): only a wait that
    // met nothing but noise is measured.
    floodWaitFrom_ = -1;
    if (inbox_.front().bytes == "\x7F") {
        inbox_.pop_front();
        broken_ = true;
        trace(now, "conn " + std::to_string(connection_) + " reset by the keycard system");
        return -1;
    }
    // As a TCP stream does, one receive now and then brings what several
    // sends of the keycard system put on the way, records of both kinds.
    const bool coalesce = trickle_ == 0 && draw(3) == 0;
    std::int32_t n = 0;
    std::string given;
    while (n < size && !inbox_.empty() && inbox_.front().dueMs <= now && inbox_.front().bytes != "\x7F") {
        Chunk& head = inbox_.front();
        std::int32_t take = static_cast<std::int32_t>(head.bytes.size());
        if (trickle_ > 0) take = std::min(take, trickle_);
        take = std::min(take, size - n);
        std::memcpy(buffer + n, head.bytes.data(), static_cast<std::size_t>(take));
        given.append(head.bytes, 0, static_cast<std::size_t>(take));
        head.bytes.erase(0, static_cast<std::size_t>(take));
        n += take;
        givenBytes_ += take;
        if (!head.bytes.empty()) break;
        for (const auto& answer : head.answers) {
            if (!handshakeDone_ || answer.first != lastSent_) continue;
            given_.push_back(Given{givenBytes_, answer.first, answer.second});
        }
        if (head.stale) staleEndsAt_ = givenBytes_;
        inbox_.pop_front();
        if (!coalesce) break;
    }
    trace(now, "conn " + std::to_string(connection_) + ": module receives " + visible(given));
    if (!takenLater_) takenLocked(n);
    return n;
}

void KeycardSystem::taken(std::int32_t count) {
    std::lock_guard<std::mutex> guard(mutex_);
    takenLocked(count);
}

void KeycardSystem::takenLocked(std::int32_t count) {
    takenBytes_ += count;
    while (!given_.empty() && given_.front().endsAt <= takenBytes_) {
        auto r = requests_.find(given_.front().id);
        if (r != requests_.end()) {
            r->second.handedOver = true;
            if (r->second.firstHandedOver.empty()) r->second.firstHandedOver = given_.front().outcome;
        }
        given_.pop_front();
    }
}

std::set<std::string> KeycardSystem::okValues(RequestId id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = requests_.find(id);
    return it == requests_.end() ? std::set<std::string>() : it->second.ok;
}

std::set<std::string> KeycardSystem::errorTexts(RequestId id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = requests_.find(id);
    return it == requests_.end() ? std::set<std::string>() : it->second.errors;
}

int KeycardSystem::cardsMade(RequestId id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = requests_.find(id);
    return it == requests_.end() ? 0 : it->second.cards;
}

int KeycardSystem::sendsReceived(RequestId id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = requests_.find(id);
    return it == requests_.end() ? 0 : it->second.sends;
}

bool KeycardSystem::answerHandedOver(RequestId id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = requests_.find(id);
    return it != requests_.end() && it->second.handedOver;
}

bool KeycardSystem::sentOverStaleAnswer(RequestId id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = requests_.find(id);
    return it != requests_.end() && it->second.sentOverStale;
}

std::string KeycardSystem::firstHandedOver(RequestId id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = requests_.find(id);
    return it == requests_.end() ? std::string() : it->second.firstHandedOver;
}

void KeycardSystem::forget(RequestId id) {
    std::lock_guard<std::mutex> guard(mutex_);
    requests_.erase(id);
}

void KeycardSystem::noteSendLogged(RequestId id) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++requests_[id].logged;
}

std::int64_t KeycardSystem::nextDue() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::int64_t next = nextNoise_;
    if (connected_ && !broken_ && machine_.now() < floodUntil_) return machine_.now();
    if (connected_ && !handshakeDone_ && nextLs_ >= 0) next = std::min(next, nextLs_);
    if (!inbox_.empty()) next = std::min(next, inbox_.front().dueMs);
    if (refuseUntil_ > machine_.now()) next = std::min(next, refuseUntil_);
    if (silentUntil_ > machine_.now()) next = std::min(next, silentUntil_);
    return next;
}

bool KeycardSystem::idle() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Only a started link, with nothing on its way, is quiet.
    return inbox_.empty() && connected_ && !broken_ && handshakeDone_ && machine_.now() >= floodUntil_;
}

void KeycardSystem::setStopping(bool stopping) {
    std::lock_guard<std::mutex> guard(mutex_);
    stoppingSince_ = stopping ? machine_.now() : -1;
}

bool KeycardSystem::flooding() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return connected_ && machine_.now() < floodUntil_;
}

std::vector<Violation> KeycardSystem::takeViolations() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Violation> out;
    out.swap(violations_);
    return out;
}

long KeycardSystem::handshakes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return handshakes_;
}

long KeycardSystem::noiseEvents() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return noise_;
}

}  // namespace kc::simulation
