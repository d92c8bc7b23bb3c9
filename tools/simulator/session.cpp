#include "session.h"

#include <chrono>

#include "host/request_types.h"
#include "record_text.h"

namespace kc::sim {

namespace {

// How often a session looks for a stop; short, so that a stop is prompt.
constexpr int kPollMs = 10;
constexpr int kSendWaitMs = 5000;
// At stop: how long to keep reading what the module has already sent.
constexpr int kDrainWaitMs = 100;
constexpr int kDrainRounds = 20;

// Written between records when stray bytes are asked for: text outside any
// frame, line ends, a NAK, a byte from the upper half and a lone ETX.
const std::string kNoise = std::string("-- unframed text --\r\n\x15\xC8", 23) + kEtx;

}  // namespace

Session::Session(Simulator::State& state, net::Socket socket, int number, std::string peer)
    : state_(state), socket_(socket), number_(number), peer_(std::move(peer)) {}

Session::~Session() {
    if (thread_.joinable()) thread_.join();
    if (!ended_) net::closeSocket(socket_, net::CloseMode::Orderly);
}

void Session::start() { thread_ = std::thread([this] { run(); }); }

void Session::run() {
    state_.trace(number_, "----", "connected from " + peer_);
    sendLinkRecord("LS");
    char buffer[4096];
    while (!ended_ && !state_.stopping()) {
        int n = net::receive(socket_, buffer, sizeof buffer, kPollMs);
        if (n > 0) {
            handleBytes(buffer, n);
            continue;
        }
        if (n == 0) continue;
        bool reset = n == net::kResetByPeer;
        end(net::CloseMode::Orderly);
        state_.count([reset](Counters& c) { ++(reset ? c.resetByPeer : c.closedByPeer); });
        state_.trace(number_, "----", reset ? "connection reset by the module"
                                            : "connection closed by the module");
    }
    if (!ended_) drainAtStop();
    for (StreamPiece& piece : splitter_.finish()) {
        state_.trace(number_, "RECV", "unfinished record " + readable(piece.bytes));
    }
    if (!state_.stopping()) state_.disconnectSeen = true;
    finished_ = true;
}

void Session::drainAtStop() {
    replying_ = false;
    char buffer[4096];
    for (int round = 0; round < kDrainRounds && !ended_; ++round) {
        int n = net::receive(socket_, buffer, sizeof buffer, kDrainWaitMs);
        if (n <= 0) break;
        handleBytes(buffer, n);
    }
    if (ended_) return;
    state_.trace(number_, "----", "closing the connection: the simulator stops");
    end(net::CloseMode::Orderly);
}

void Session::handleBytes(const char* bytes, int count) {
    state_.count([count](Counters& c) { c.bytesReceived += count; });
    for (StreamPiece& piece : splitter_.feed(bytes, static_cast<std::size_t>(count))) {
        if (ended_) return;
        if (!piece.isRecord) {
            std::int64_t size = static_cast<std::int64_t>(piece.bytes.size());
            state_.count([size](Counters& c) { c.noiseBytesReceived += size; });
            state_.trace(number_, "RECV", "noise " + readable(piece.bytes));
            state_.logWire({number_, false, false, piece.bytes});
            continue;
        }
        state_.trace(number_, "RECV",
                     readable(piece.bytes) + (piece.truncated ? " (cut, too long)" : ""));
        state_.logWire({number_, false, true, piece.bytes});
        handleRecord(piece.bytes);
    }
}

void Session::handleRecord(const std::string& record) {
    // The body lies between the STX and the ETX.
    std::string body = record.substr(1, record.size() >= 2 ? record.size() - 2 : 0);
    std::string type = recordType(body);
    if (type == "LS") {
        state_.count([](Counters& c) { ++c.lsReceived; });
        if (replying_) sendLinkStartAnswer();
    } else if (type == "LA") {
        // Never answered: the module answers our LA with LA, and answering
        // that again would never end.
        state_.count([](Counters& c) { ++c.laReceived; });
    } else if (type == "LE") {
        state_.count([](Counters& c) { ++c.leReceived; });
        if (awaitingLeEcho_) {
            awaitingLeEcho_ = false;
        } else if (replying_) {
            sendLinkRecord("LE");
        }
    } else if (type == "LD") {
        state_.count([](Counters& c) { ++c.ldReceived; });
    } else if (type == "LR") {
        state_.count([](Counters& c) { ++c.lrReceived; });
    } else if (isRequestType(type)) {
        handleRequest(type, body);
    } else {
        state_.count([](Counters& c) { ++c.otherReceived; });
        state_.trace(number_, "----",
                     type.empty() ? "not a record of fields; not answered"
                                  : "unknown record type " + readable(type) + "; not answered");
    }
}

namespace {

// Whether request number n falls into a stretch of silence.
bool inSilence(std::int64_t n, const Options& options) {
    if (options.silenceEvery <= 0 || options.silenceLength <= 0 || n < options.silenceEvery) {
        return false;
    }
    return n % options.silenceEvery < options.silenceLength;
}

}  // namespace

void Session::handleRequest(const std::string& type, const std::string& body) {
    const host::RequestTypeId id = host::RequestType::of(type.c_str()).id();
    state_.count([id](Counters& c) {
        ++c.requests;
        if (id == host::RequestTypeId::None) {
            ++c.otherKr;
        } else {
            ++c.byType[static_cast<std::size_t>(id)];
        }
    });
    Options options = state_.options();
    RequestSeen seen;
    seen.connection = number_;
    seen.body = body;
    if (!replying_) {
        if (options.requestSink) options.requestSink(seen);
        return;
    }
    std::int64_t number = state_.nextRequestNumber();
    seen.number = number;
    seen.send = state_.countSend(body);
    ++requestsHere_;
    if (options.resetAfter > 0 && requestsHere_ >= options.resetAfter) {
        state_.trace(number_, "----", "fault: resetting the connection, request not answered");
        state_.count([](Counters& c) { ++c.resetBySimulator; });
        end(net::CloseMode::Abortive);
        seen.action = RequestAction::Reset;
        if (options.requestSink) options.requestSink(seen);
        return;
    }
    const RoomAnswer* scripted = findRoomAnswer(options.roomAnswers, roomOfRequest(body), type);
    if (scripted != nullptr) {
        seen.action = answerAsScripted(*scripted, options, &seen);
    } else if ((options.dropEvery > 0 && number % options.dropEvery == 0) ||
               inSilence(number, options)) {
        state_.trace(number_, "----", "fault: request #" + std::to_string(number) +
                                          " is not answered");
        state_.count([](Counters& c) { ++c.dropped; });
        seen.action = RequestAction::Dropped;
    } else {
        seen.action = answer(number, options, &seen);
    }
    // The record of which received record each answer was for.
    if (!seen.answer.empty()) {
        state_.trace(number_, "----", "answer " + readable(seen.answer) + " was for request #" +
                                          std::to_string(number) + " (send " + std::to_string(seen.send) +
                                          " of " + readable(body) + ")");
    }
    if (options.requestSink) options.requestSink(seen);
    if (!ended_ && options.closeAfter > 0 && requestsHere_ >= options.closeAfter) {
        state_.trace(number_, "----", "fault: closing the connection");
        state_.count([](Counters& c) { ++c.closedBySimulator; });
        end(net::CloseMode::Orderly);
    }
}

RequestAction Session::answer(std::int64_t requestNumber, const Options& options,
                              RequestSeen* seen) {
    if (options.answerDelayMs > 0 && !state_.pauseFor(options.answerDelayMs)) {
        return RequestAction::NotAnswered;
    }
    if (options.linkRecords) {
        sendLinkRecord("LD");
        sendLinkRecord("LR");
    }
    if (options.strayBytes) {
        state_.trace(number_, "SEND", "noise " + readable(kNoise));
        sendBytes(kNoise, false);
    }
    if (options.stxBurstBytes > 0) {
        state_.trace(number_, "SEND", "noise <STX> x " + std::to_string(options.stxBurstBytes));
        sendBytes(std::string(static_cast<std::size_t>(options.stxBurstBytes), kStx), false);
    }
    if (options.doubleAnswerEvery > 0 && requestNumber % options.doubleAnswerEvery == 0) {
        sendNextRecordTwice_ = true;
    }
    if (options.tornAnswerEvery > 0 && requestNumber % options.tornAnswerEvery == 0) {
        tearNextRecord_ = true;
    }
    RequestAction action;
    if (options.errorEvery > 0 && requestNumber % options.errorEvery == 0) {
        action = sendError(options.errorText, seen);
    } else {
        action = sendOk(options.answerValue, options, seen);
    }
    if (options.linkEndEvery > 0 && requestNumber % options.linkEndEvery == 0) {
        sendLinkRecord("LE");
        awaitingLeEcho_ = true;
    }
    return action;
}

RequestAction Session::answerAsScripted(const RoomAnswer& scripted, const Options& options,
                                        RequestSeen* seen) {
    bool resent = seen->send >= 2;
    RoomAnswer::Kind kind = resent && scripted.hasResend ? scripted.resendKind : scripted.kind;
    if (kind == RoomAnswer::Kind::Silent || (scripted.ignoreFirst && seen->send == 1)) {
        state_.trace(number_, "----", "answers file: room " + readable(scripted.room) +
                                          (kind == RoomAnswer::Kind::Silent ? " is not answered"
                                                                            : ": first send not answered"));
        state_.count([](Counters& c) { ++c.dropped; });
        return RequestAction::Dropped;
    }
    if (scripted.delayMs > 0 && !state_.pauseFor(scripted.delayMs)) {
        return RequestAction::NotAnswered;
    }
    bool hasText = resent && scripted.hasResend ? scripted.resendHasText : scripted.hasText;
    const std::string& text = resent && scripted.hasResend ? scripted.resendText : scripted.text;
    RequestAction action = kind == RoomAnswer::Kind::Error
                               ? sendError(hasText ? text : options.errorText, seen)
                               : sendOk(hasText ? text : options.answerValue, options, seen);
    if (scripted.strayStx) {
        state_.trace(number_, "SEND", "noise <STX>");
        sendBytes(std::string(1, kStx), false);
    }
    return action;
}

RequestAction Session::sendError(const std::string& ct, RequestSeen* seen) {
    state_.count([](Counters& c) { ++c.answersError; });
    seen->answer = errorAnswerBody(ct);
    sendRecord(seen->answer);
    return RequestAction::AnsweredError;
}

RequestAction Session::sendOk(const std::string& value, const Options& options, RequestSeen* seen) {
    std::string card = value;
    if (card.empty()) card = std::to_string(options.firstCardNumber + state_.nextCardIndex());
    state_.count([](Counters& c) { ++c.answersOk; });
    seen->answer = okAnswerBody(card);
    sendRecord(seen->answer);
    seen->value = fieldSafe(card);
    return RequestAction::AnsweredOk;
}

void Session::sendLinkRecord(const char* type) {
    std::string kind = type;
    state_.count([&kind](Counters& c) {
        if (kind == "LS") ++c.lsSent;
        if (kind == "LA") ++c.laSent;
        if (kind == "LE") ++c.leSent;
        if (kind == "LD") ++c.ldSent;
        if (kind == "LR") ++c.lrSent;
    });
    sendRecord(linkRecordBody(type));
}

void Session::sendLinkStartAnswer() {
    Options options = state_.options();
    std::string la = framed(linkRecordBody("LA"));
    if (number_ <= options.tornLaConnections) {
        state_.count([](Counters& c) {
            ++c.laSent;
            ++c.tornLaSent;
        });
        std::string cut = la.substr(0, la.size() / 2);
        state_.trace(number_, "SEND", readable(cut) + " (fault: the LA cut short)");
        sendBytes(cut, false);
        return;
    }
    if (options.answerWithLa.empty()) {
        sendLinkRecord("LA");
        return;
    }
    state_.count([](Counters& c) {
        ++c.laSent;
        ++c.extraAnswersSent;
    });
    std::string both = la + framed(okAnswerBody(fieldSafe(options.answerWithLa)));
    state_.trace(number_, "SEND", readable(both) + " (fault: a KA for no request with the LA, in one write)");
    sendBytes(both, false);
}

void Session::sendRecord(const std::string& body) {
    std::string record = framed(body);
    if (tearNextRecord_) {
        tearNextRecord_ = false;
        state_.count([](Counters& c) { ++c.tornAnswersSent; });
        std::string cut = record.substr(0, record.size() / 2);
        state_.trace(number_, "SEND", readable(cut) + " (fault: the answer torn, its rest never sent)");
        sendBytes(cut, false);
        return;
    }
    if (sendNextRecordTwice_) {
        sendNextRecordTwice_ = false;
        state_.count([](Counters& c) { ++c.extraAnswersSent; });
        state_.trace(number_, "SEND", readable(record) + " (fault: twice, in one write)");
        sendBytes(record + record, false);
        return;
    }
    Options options = state_.options();
    if (!options.splitRecords || record.size() < 3) {
        state_.trace(number_, "SEND", readable(record));
        sendBytes(record, true);
        return;
    }
    state_.trace(number_, "SEND", readable(record) + " (in 3 writes)");
    std::size_t first = record.size() / 3, second = 2 * record.size() / 3;
    sendBytes(record.substr(0, first), false);
    if (!state_.pauseFor(options.splitPauseMs)) return;
    sendBytes(record.substr(first, second - first), false);
    if (!state_.pauseFor(options.splitPauseMs)) return;
    sendBytes(record.substr(second), false);
}

void Session::sendBytes(const std::string& bytes, bool wholeRecord) {
    if (ended_) return;
    std::int64_t size = static_cast<std::int64_t>(bytes.size());
    state_.count([size](Counters& c) { c.bytesSent += size; });
    state_.logWire({number_, true, wholeRecord, bytes});
    if (!net::sendAll(socket_, bytes.data(), static_cast<int>(bytes.size()), kSendWaitMs)) {
        state_.trace(number_, "----", "sending failed");
    }
}

void Session::end(net::CloseMode mode) {
    if (ended_) return;
    state_.openConnections--;
    net::closeSocket(socket_, mode);
    ended_ = true;
}

}  // namespace kc::sim
