#include "scripted_network.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "net/socket.h"
#include "net/socket_calls.h"
#include "platform/platform.h"

namespace kc::test {

namespace {

using net::Socket;

struct FakeSocket {
    ScriptedNetwork::Answer answer = ScriptedNetwork::Answer::Refuse;
    int port = 0;
    bool connected = false;  // an attempt the peer accepted
    bool abortive = false;
    std::string inbox;
    bool peerClosed = false;
    bool peerReset = false;
    bool refuseAtOnce = false;   // asked for before the connect, and in force
    std::int64_t refusedAt = 0;  // when a refusal shows, by the platform clock
    ScriptedNetwork::Peer* peer = nullptr;  // the test's peer of this connection
};

struct Timed {
    std::int64_t atMs;
    std::function<void()> action;
};

// The one network in force; the socket calls below reach it.
struct Network {
    std::recursive_mutex mutex;
    std::map<Socket, FakeSocket> sockets;
    std::map<int, ScriptedNetwork::Answer> answers;
    std::map<int, ScriptedNetwork::Peer*> peers;
    std::map<int, int> attempts;
    std::vector<Timed> timed;
    Socket next = 100;
    Socket last = net::kNoSocket;  // accepted last
    long long room = -1;           // what the peer still takes; -1 no limit
    std::string taken;
    int connections = 0, abortive = 0, orderly = 0;
    int refusalRetryMs = 0;         // how long a refusal takes to show
    bool refusalSettable = true;    // whether refuseAtOnce takes
    int refuseAtOnceRequests = 0;
};

Network* network = nullptr;
thread_local int lastError = 0;

int fail(int error) {
    lastError = error;
    return -1;
}

// Runs the actions that are due by the platform clock.
void runDue() {
    for (;;) {
        std::function<void()> action;
        {
            std::lock_guard<std::recursive_mutex> guard(network->mutex);
            auto due = std::min_element(network->timed.begin(), network->timed.end(),
                                        [](const Timed& a, const Timed& b) { return a.atMs < b.atMs; });
            if (due == network->timed.end() || due->atMs > platform::clockMs()) return;
            action = due->action;
            network->timed.erase(due);
        }
        action();
    }
}

FakeSocket* find(Socket socket) {
    auto it = network->sockets.find(socket);
    return it == network->sockets.end() ? nullptr : &it->second;
}

// A connection of a peer brings what the peer has once its inbox is empty.
void pullFromPeer(FakeSocket& s) {
    if (s.peer == nullptr || !s.inbox.empty() || s.peerClosed || s.peerReset) return;
    char bytes[4096];
    int n = s.peer->receive(bytes, static_cast<int>(sizeof bytes));
    if (n > 0) s.inbox.append(bytes, static_cast<std::size_t>(n));
    if (n == ScriptedNetwork::Peer::kReset) s.peerReset = true;
    if (n == ScriptedNetwork::Peer::kClosed) s.peerClosed = true;
}

int readyEvents(FakeSocket& s, int events) {
    using A = ScriptedNetwork::Answer;
    pullFromPeer(s);
    if (!s.connected) {
        if (s.answer == A::Refuse && platform::clockMs() >= s.refusedAt) {
            return net::kWritable | net::kFailed;
        }
        return 0;  // silence, or a refusal the system still tries again
    }
    int seen = 0;
    if ((events & net::kReadable) && (!s.inbox.empty() || s.peerClosed || s.peerReset)) {
        seen |= net::kReadable;
    }
    if ((events & net::kWritable) && (network->room != 0 || s.peerReset)) seen |= net::kWritable;
    if (s.peerReset) seen |= net::kFailed;
    return seen;
}

Socket fakeOpen(int) {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    Socket socket = network->next++;
    network->sockets[socket] = FakeSocket();
    return socket;
}

int fakeConnect(Socket socket, const net::Endpoint& endpoint) {
    runDue();
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    FakeSocket* s = find(socket);
    if (s == nullptr) return fail(net::socketErrors().invalid);
    s->port = net::portOf(endpoint);
    ++network->attempts[s->port];
    auto answer = network->answers.find(s->port);
    s->answer = answer == network->answers.end() ? ScriptedNetwork::Answer::Refuse : answer->second;
    auto peer = network->peers.find(s->port);
    if (peer != network->peers.end()) s->answer = peer->second->attempt();
    if (s->answer == ScriptedNetwork::Answer::Accept) {
        if (peer != network->peers.end()) {
            // The peer keeps one connection: one it accepted before is gone.
            for (auto& other : network->sockets) {
                if (other.second.peer == peer->second) {
                    other.second.peer = nullptr;
                    other.second.peerReset = true;
                }
            }
            s->peer = peer->second;
        }
        s->connected = true;
        network->last = socket;
        ++network->connections;
    }
    s->refusedAt = platform::clockMs() + (s->refuseAtOnce ? 0 : network->refusalRetryMs);
    return fail(net::socketErrors().inProgress);
}

int fakeWait(Socket socket, int events, int timeoutMs) {
    std::int64_t end = platform::clockMs() + timeoutMs;
    for (;;) {
        runDue();
        std::int64_t next = end;
        {
            std::lock_guard<std::recursive_mutex> guard(network->mutex);
            FakeSocket* s = find(socket);
            if (s == nullptr) return fail(net::socketErrors().invalid);
            int seen = readyEvents(*s, events);
            if (seen != 0) return seen;
            for (const Timed& t : network->timed) next = std::min(next, t.atMs);
            if (s->peer != nullptr) next = std::min(next, s->peer->nextDue());
            if (!s->connected && s->answer == ScriptedNetwork::Answer::Refuse) {
                next = std::min(next, s->refusedAt);
            }
        }
        std::int64_t now = platform::clockMs();
        if (now >= end) return 0;
        platform::sleepMs(static_cast<int>(std::max<std::int64_t>(next - now, 1)));
    }
}

int fakeReceive(Socket socket, char* buffer, int size) {
    runDue();
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    FakeSocket* s = find(socket);
    if (s == nullptr || !s->connected) return fail(net::socketErrors().invalid);
    pullFromPeer(*s);
    if (s->peerReset) return fail(net::socketErrors().reset);
    if (!s->inbox.empty()) {
        int n = std::min<int>(size, static_cast<int>(s->inbox.size()));
        std::memcpy(buffer, s->inbox.data(), static_cast<std::size_t>(n));
        s->inbox.erase(0, static_cast<std::size_t>(n));
        return n;
    }
    if (s->peerClosed) return 0;
    return fail(net::socketErrors().wouldBlock);
}

int fakeSend(Socket socket, const char* bytes, int count) {
    runDue();
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    FakeSocket* s = find(socket);
    if (s == nullptr || !s->connected) return fail(net::socketErrors().invalid);
    if (s->peerReset) return fail(net::socketErrors().reset);
    long long n = network->room < 0 ? count : std::min<long long>(count, network->room);
    if (n == 0) return fail(net::socketErrors().wouldBlock);
    if (s->peer != nullptr) {
        // The peer keeps what it needs of them (a long run keeps no record).
        n = s->peer->send(bytes, static_cast<int>(n));
        if (n < 0) {
            s->peerReset = true;
            return fail(net::socketErrors().reset);
        }
        if (network->room > 0) network->room -= n;
        return static_cast<int>(n);
    }
    if (network->room > 0) network->room -= n;
    network->taken.append(bytes, static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

int fakePeek(Socket socket) {
    runDue();
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    FakeSocket* s = find(socket);
    if (s == nullptr || !s->connected) return fail(net::socketErrors().invalid);
    pullFromPeer(*s);
    if (s->peerReset) return fail(net::socketErrors().reset);
    if (!s->inbox.empty()) return 1;
    if (s->peerClosed) return 0;
    return fail(net::socketErrors().wouldBlock);
}

int fakeShutdownSend(Socket) { return 0; }

void fakeClose(Socket socket) {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    FakeSocket* s = find(socket);
    if (s == nullptr) return;
    if (s->connected) ++(s->abortive ? network->abortive : network->orderly);
    if (s->peer != nullptr) s->peer->closed();
    if (network->last == socket) network->last = net::kNoSocket;
    network->sockets.erase(socket);
}

int fakePendingError(Socket socket) {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    FakeSocket* s = find(socket);
    return s != nullptr && !s->connected ? net::socketErrors().refused : 0;
}

void fakeDisableDelay(Socket) {}

void fakeSetAbortiveClose(Socket socket) {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    if (FakeSocket* s = find(socket)) s->abortive = true;
}

bool loopbackEndpoint(int port, net::Endpoint* out) {
    return net::resolve("127.0.0.1", port, out, 1) == 1;
}

bool fakeLocalName(Socket socket, net::Endpoint* out) {
    return loopbackEndpoint(static_cast<int>(40000 + socket % 20000), out);
}

bool fakePeerName(Socket socket, net::Endpoint* out) {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    FakeSocket* s = find(socket);
    if (s == nullptr || !s->connected) return false;
    return loopbackEndpoint(s->port, out);
}

int fakeLastError() { return lastError; }

bool fakeRefuseAtOnce(Socket socket) {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    ++network->refuseAtOnceRequests;
    FakeSocket* s = find(socket);
    if (s == nullptr) return false;
    s->refuseAtOnce = network->refusalSettable;
    return network->refusalSettable || network->refusalRetryMs == 0;
}

FakeSocket* lastAccepted() {
    FakeSocket* s = find(network->last);
    return s;
}

}  // namespace

ScriptedNetwork::ScriptedNetwork() {
    network = new Network();
    net::SocketCalls calls{};
    calls.open = fakeOpen;
    calls.connect = fakeConnect;
    calls.wait = fakeWait;
    calls.receive = fakeReceive;
    calls.send = fakeSend;
    calls.peek = fakePeek;
    calls.shutdownSend = fakeShutdownSend;
    calls.close = fakeClose;
    calls.pendingError = fakePendingError;
    calls.disableDelay = fakeDisableDelay;
    calls.setAbortiveClose = fakeSetAbortiveClose;
    calls.localName = fakeLocalName;
    calls.peerName = fakePeerName;
    calls.lastError = fakeLastError;
    calls.refuseAtOnce = fakeRefuseAtOnce;
    net::setSocketCalls(calls);
}

ScriptedNetwork::~ScriptedNetwork() {
    net::restoreSocketCalls();
    delete network;
    network = nullptr;
}

void ScriptedNetwork::answer(int port, Answer answer) {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    network->answers[port] = answer;
}

void ScriptedNetwork::setPeer(int port, Peer* peer) {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    if (peer != nullptr) {
        network->peers[port] = peer;
        return;
    }
    network->peers.erase(port);
    for (auto& each : network->sockets) {
        if (each.second.port == port) each.second.peer = nullptr;
    }
}

void ScriptedNetwork::retryRefusals(int retryMs, bool settable) {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    network->refusalRetryMs = retryMs;
    network->refusalSettable = settable;
}

int ScriptedNetwork::refuseAtOnceRequests() const {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    return network->refuseAtOnceRequests;
}

void ScriptedNetwork::at(std::int64_t atMs, std::function<void()> action) {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    network->timed.push_back(Timed{atMs, std::move(action)});
}

void ScriptedNetwork::deliver(const std::string& bytes) {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    if (FakeSocket* s = lastAccepted()) s->inbox += bytes;
}

void ScriptedNetwork::closeByPeer() {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    if (FakeSocket* s = lastAccepted()) s->peerClosed = true;
}

void ScriptedNetwork::resetByPeer() {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    if (FakeSocket* s = lastAccepted()) s->peerReset = true;
}

void ScriptedNetwork::takeAtMost(long long bytes) {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    network->room = bytes;
}

std::string ScriptedNetwork::taken() const {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    return network->taken;
}

int ScriptedNetwork::attempts(int port) const {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    auto it = network->attempts.find(port);
    return it == network->attempts.end() ? 0 : it->second;
}

int ScriptedNetwork::connections() const {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    return network->connections;
}

int ScriptedNetwork::abortiveCloses() const {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    return network->abortive;
}

int ScriptedNetwork::orderlyCloses() const {
    std::lock_guard<std::recursive_mutex> guard(network->mutex);
    return network->orderly;
}

}  // namespace kc::test
