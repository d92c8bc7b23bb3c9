#include "simulator.h"

#include <cstdio>

#include "record_text.h"
#include "session.h"
#include "sim_state.h"

namespace kc::sim {

namespace {

// How often the threads look for a stop; short, so that a stop is prompt.
constexpr int kAcceptPollMs = 10;
constexpr int kBacklog = 16;
// More open connections than one keycard link needs; later ones are refused.
constexpr int kMaxConnections = 16;
// Getting the port back after an accept pause: attempts, and the pause
// between them.
constexpr int kRelistenAttempts = 100;
constexpr int kRelistenPauseMs = 50;

using State = Simulator::State;

void reapFinished(State& state) {
    for (auto it = state.sessions.begin(); it != state.sessions.end();) {
        if ((*it)->finished()) {
            it = state.sessions.erase(it);  // joins its thread
        } else {
            ++it;
        }
    }
}

// Closes the listener for the accept pause and opens it again on the same
// port. False when stopping (or the port could not be had again).
bool pauseAccepting(State& state, int pauseMs) {
    net::closeSocket(state.listener, net::CloseMode::Orderly);
    state.listener = net::kNoSocket;
    state.accepting = false;
    state.count([](Counters& c) { ++c.acceptPauses; });
    state.trace(0, "----", "fault: refusing connections for " + std::to_string(pauseMs) + " ms");
    if (!state.pauseFor(pauseMs)) return false;
    for (int attempt = 0; attempt < kRelistenAttempts; ++attempt) {
        state.listener = net::listenOn(state.endpoint, kBacklog);
        if (state.listener != net::kNoSocket) {
            state.disconnectSeen = false;
            state.accepting = true;
            state.trace(0, "----", "accepting connections again");
            return true;
        }
        if (!state.pauseFor(kRelistenPauseMs)) return false;
    }
    state.trace(0, "----", "cannot listen on " + net::describe(state.endpoint) + " again");
    return false;
}

void acceptOne(State& state) {
    net::Endpoint peer;
    net::Socket socket = net::acceptFrom(state.listener, kAcceptPollMs, &peer);
    if (socket == net::kNoSocket) return;
    if (state.openConnections >= kMaxConnections) {
        state.trace(0, "----", "refused " + net::describe(peer) + ": too many connections");
        net::closeSocket(socket, net::CloseMode::Abortive);
        return;
    }
    std::int64_t number = 0;
    state.count([&number](Counters& c) { number = ++c.connections; });
    state.openConnections++;
    state.sessions.push_back(std::make_unique<Session>(state, socket, static_cast<int>(number),
                                                       net::describe(peer)));
    state.sessions.back()->start();
}

void listenLoop(State& state) {
    while (!state.stopping()) {
        reapFinished(state);
        int pauseMs = state.options().acceptPauseMs;
        if (pauseMs > 0 && state.disconnectSeen.exchange(false)) {
            if (!pauseAccepting(state, pauseMs)) break;
        }
        if (state.listener == net::kNoSocket) break;
        acceptOne(state);
    }
    state.accepting = false;
    net::closeSocket(state.listener, net::CloseMode::Orderly);
    state.listener = net::kNoSocket;
    state.requestStop();  // sessions end also when the listener gave up
    state.sessions.clear();
}

}  // namespace

Simulator::Simulator(Options options) : state_(std::make_unique<State>(std::move(options))) {}

Simulator::~Simulator() { stop(); }

namespace {

// The answers as the trace shows them at the start, texts as their bytes go
// on the wire.
std::string describeAnswers(const Options& options) {
    std::string text = "answers: OK with $2 ";
    text += options.answerValue.empty()
                ? "card numbers from " + std::to_string(options.firstCardNumber)
                : readable(fieldSafe(options.answerValue));
    text += ", errors with CT " + readable(fieldSafe(options.errorText));
    if (!options.roomAnswers.empty()) {
        text += ", " + std::to_string(options.roomAnswers.size()) + " room(s) from the answers file";
    }
    return text;
}

// Whether a program answers connections on endpoint's port already. Windows
// lets a second listener bind a port in use when it asks to reuse addresses,
// and the two would share the connections: so look before binding.
bool portAnswers(const net::Endpoint& endpoint) {
    if (net::portOf(endpoint) == 0) return false;
    net::Endpoint probe = endpoint;
    if (!net::isLoopback(endpoint) &&
        net::resolve("127.0.0.1", net::portOf(endpoint), &probe, 1) != 1) {
        return false;
    }
    net::Socket socket = net::connectTo(probe, 300);
    if (socket == net::kNoSocket) return false;
    net::closeSocket(socket, net::CloseMode::Abortive);
    return true;
}

}  // namespace

bool Simulator::start() {
    State& state = *state_;
    if (state.running) {
        state.setStartError("it is running already");
        return false;
    }
    Options options = state.options();
    if (!state.networking) state.networking = net::startNetworking();
    if (!state.networking) {
        state.setStartError("the network cannot be used");
        return false;
    }
    // Started again: back on the port it had, like a keycard system restarting.
    int port = options.port == 0 ? state.port.load() : options.port;
    net::Endpoint endpoint;
    if (net::resolve(options.host.c_str(), port, &endpoint, 1) != 1) {
        state.setStartError(options.host + " is not an address of this PC");
        return false;
    }
    if (!options.anyAddress && !net::isLoopback(endpoint)) {
        state.setStartError(options.host + " is not a loopback address");
        state.trace(0, "----", "refusing to listen on " + options.host + ": not a loopback address");
        return false;
    }
    if (portAnswers(endpoint)) {
        state.setStartError("port " + std::to_string(port) +
                            " is already in use: another program listens on it");
        return false;
    }
    net::Socket listener = net::listenOn(endpoint, kBacklog);
    if (listener == net::kNoSocket) {
        state.setStartError("cannot listen on " + net::describe(endpoint) +
                            ": the port is in use or the address is not one of this PC's");
        state.trace(0, "----", "cannot listen on " + net::describe(endpoint));
        return false;
    }
    state.setStartError("");
    net::localEndpoint(listener, &endpoint);
    state.endpoint = endpoint;
    state.listener = listener;
    state.port = net::portOf(endpoint);
    state.clearStop();
    state.disconnectSeen = false;
    state.accepting = true;
    state.running = true;
    state.trace(0, "----", "listening on " + net::describe(endpoint));
    state.trace(0, "----", describeAnswers(options));
    state.listenerThread = std::thread([&state] { listenLoop(state); });
    return true;
}

std::string Simulator::startError() const { return state_->startError(); }

int Simulator::port() const { return state_->port; }

void Simulator::stop() {
    State& state = *state_;
    if (!state.running) return;
    state.requestStop();
    if (state.listenerThread.joinable()) state.listenerThread.join();
    state.running = false;
    state.trace(0, "----", "stopped");
    if (state.networking) {
        net::stopNetworking();
        state.networking = false;
    }
}

bool Simulator::running() const { return state_->running; }

void Simulator::setOptions(const Options& options) { state_->setOptions(options); }

Counters Simulator::counters() const { return state_->counters(); }

bool Simulator::accepting() const { return state_->accepting; }

int Simulator::openConnections() const { return state_->openConnections; }

std::vector<WireEntry> Simulator::wire() const { return state_->wire(); }

std::vector<std::string> Simulator::receivedRecords() const {
    std::vector<std::string> records;
    for (const WireEntry& entry : state_->wire()) {
        if (!entry.sent && entry.isRecord) records.push_back(entry.bytes);
    }
    return records;
}

std::string formatCounters(const Counters& c) {
    // "KRN 2, KRD 1, KRO 1, KD 2": every listed type.
    std::string byType;
    for (const host::RequestTypeRow& row : host::kRequestTypes) {
        byType += std::string(row.text) + " " + std::to_string(static_cast<long long>(c.of(row.id))) + ", ";
    }
    char text[1024];
    std::snprintf(text, sizeof text,
                  "connections %lld (closed by the module %lld, reset by the module %lld, "
                  "closed by the simulator %lld, reset by the simulator %lld), accept pauses %lld\n"
                  "requests %lld (%sother KR %lld): "
                  "answered OK %lld, with an error %lld, not answered %lld\n"
                  "received LS %lld, LA %lld, LE %lld, LD %lld, LR %lld, other %lld, "
                  "noise bytes %lld\n"
                  "sent LS %lld, LA %lld, LE %lld, LD %lld, LR %lld\n"
                  "bytes received %lld, sent %lld",
                  static_cast<long long>(c.connections), static_cast<long long>(c.closedByPeer),
                  static_cast<long long>(c.resetByPeer),
                  static_cast<long long>(c.closedBySimulator),
                  static_cast<long long>(c.resetBySimulator),
                  static_cast<long long>(c.acceptPauses), static_cast<long long>(c.requests),
                  byType.c_str(), static_cast<long long>(c.otherKr), static_cast<long long>(c.answersOk),
                  static_cast<long long>(c.answersError), static_cast<long long>(c.dropped),
                  static_cast<long long>(c.lsReceived), static_cast<long long>(c.laReceived),
                  static_cast<long long>(c.leReceived), static_cast<long long>(c.ldReceived),
                  static_cast<long long>(c.lrReceived), static_cast<long long>(c.otherReceived),
                  static_cast<long long>(c.noiseBytesReceived),
                  static_cast<long long>(c.lsSent), static_cast<long long>(c.laSent),
                  static_cast<long long>(c.leSent), static_cast<long long>(c.ldSent),
                  static_cast<long long>(c.lrSent), static_cast<long long>(c.bytesReceived),
                  static_cast<long long>(c.bytesSent));
    return text;
}

}  // namespace kc::sim
