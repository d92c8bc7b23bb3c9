#include "tcp_route.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/text.h"
#include "net/socket_calls.h"
#include "tcp_comm.h"

namespace kc::simulation {

namespace {

// --- the socket calls in turn ---

struct InTurn {
    net::SocketCalls inner;
    std::atomic<long> counts[kSocketSlotCount] = {};
    std::atomic<int> failSlot{-1};
    std::atomic<long> failAt{0};
    std::atomic<int> failError{0};
    std::atomic<bool> injected{false};
};
InTurn* inTurn = nullptr;

// The error of the call this thread made last, when it was one made to fail.
thread_local bool failedHere = false;
thread_local int failedWith = 0;

// Counts the call; true when this one is to fail (its error then noted).
bool failHere(int slot) {
    failedHere = false;
    const long n = inTurn->counts[slot].fetch_add(1) + 1;
    if (inTurn->failSlot.load() != slot || inTurn->failAt.load() != n) return false;
    inTurn->injected = true;
    failedHere = true;
    failedWith = inTurn->failError.load();
    return true;
}

net::Socket openInTurn(int family) {
    return failHere(kSocketOpen) ? net::kNoSocket : inTurn->inner.open(family);
}
int connectInTurn(net::Socket socket, const net::Endpoint& endpoint) {
    return failHere(kConnect) ? -1 : inTurn->inner.connect(socket, endpoint);
}
int waitInTurn(net::Socket socket, int events, int timeoutMs) {
    return failHere(kWait) ? -1 : inTurn->inner.wait(socket, events, timeoutMs);
}
int receiveInTurn(net::Socket socket, char* buffer, int size) {
    return failHere(kReceive) ? -1 : inTurn->inner.receive(socket, buffer, size);
}
int sendInTurn(net::Socket socket, const char* bytes, int count) {
    return failHere(kSend) ? -1 : inTurn->inner.send(socket, bytes, count);
}
int peekInTurn(net::Socket socket) { return failHere(kPeek) ? -1 : inTurn->inner.peek(socket); }
int shutdownSendInTurn(net::Socket socket) {
    return failHere(kShutdownSend) ? -1 : inTurn->inner.shutdownSend(socket);
}
// A failing reading of a connect's end gives the error itself.
int pendingErrorInTurn(net::Socket socket) {
    return failHere(kPendingError) ? failedWith : inTurn->inner.pendingError(socket);
}
bool localNameInTurn(net::Socket socket, net::Endpoint* out) {
    return failHere(kLocalName) ? false : inTurn->inner.localName(socket, out);
}
bool peerNameInTurn(net::Socket socket, net::Endpoint* out) {
    return failHere(kPeerName) ? false : inTurn->inner.peerName(socket, out);
}
bool refuseAtOnceInTurn(net::Socket socket) {
    return failHere(kRefuseAtOnce) ? false : inTurn->inner.refuseAtOnce(socket);
}
int lastErrorInTurn() { return failedHere ? failedWith : inTurn->inner.lastError(); }

}  // namespace

const char* socketSlotName(int slot) {
    static const char* const names[kSocketSlotCount] = {
        "socketOpen",   "connect",      "wait",      "receive",  "send",        "peek",
        "shutdownSend", "pendingError", "localName", "peerName", "refuseAtOnce"};
    return slot >= 0 && slot < kSocketSlotCount ? names[slot] : "?";
}

std::vector<int> socketSlotErrors(int slot) {
    const net::SocketErrors& e = net::socketErrors();
    switch (slot) {
    case kSocketOpen: return {EMFILE, ENOBUFS};
    case kConnect: return {e.refused, e.unreachable[0], e.unreachable[1]};
    case kWait: return {e.interrupted, ENOMEM};
    case kReceive: return {e.reset, e.timedOut, e.interrupted};
    case kSend: return {e.reset, e.brokenPipe, ENOBUFS};
    case kPeek: return {e.reset, e.interrupted};
    case kPendingError: return {e.refused, e.timedOut};
    default: return {ENOTCONN};
    }
}

SocketCallsInTurn::SocketCallsInTurn() {
    inTurn = new InTurn();
    inTurn->inner = net::socketCalls();
    net::SocketCalls calls = inTurn->inner;
    calls.open = &openInTurn;
    calls.connect = &connectInTurn;
    calls.wait = &waitInTurn;
    calls.receive = &receiveInTurn;
    calls.send = &sendInTurn;
    calls.peek = &peekInTurn;
    calls.shutdownSend = &shutdownSendInTurn;
    calls.pendingError = &pendingErrorInTurn;
    calls.localName = &localNameInTurn;
    calls.peerName = &peerNameInTurn;
    calls.refuseAtOnce = &refuseAtOnceInTurn;
    calls.lastError = &lastErrorInTurn;
    net::setSocketCalls(calls);
}

SocketCallsInTurn::~SocketCallsInTurn() {
    net::setSocketCalls(inTurn->inner);
    delete inTurn;
    inTurn = nullptr;
}

void SocketCallsInTurn::failInTurn(int slot, long n, int error) {
    inTurn->failSlot = slot;
    inTurn->failAt = n;
    inTurn->failError = error;
    inTurn->injected = false;
}

long SocketCallsInTurn::calls(int slot) const { return inTurn->counts[slot].load(); }
bool SocketCallsInTurn::injected() const { return inTurn->injected.load(); }

// --- the keycard system on its port ---

// Meets the TCP module's connections as the keycard system does: a refusal
// is now and then silence instead, a break now and then the end of the
// stream instead of a reset.
class TcpRoute::Listener : public test::ScriptedNetwork::Peer {
public:
    Listener(KeycardSystem& keycard, std::uint64_t seed) : keycard_(keycard), random_(seed ^ 0x7C9F3B1DULL) {
        keycard_.setTakenLater();
    }

    test::ScriptedNetwork::Answer attempt() override {
        using A = test::ScriptedNetwork::Answer;
        if (keycard_.open() == 0) return A::Accept;
        return draw(3) == 0 ? A::Silence : A::Refuse;
    }
    int send(const char* bytes, int count) override {
        return keycard_.send(std::string(bytes, static_cast<std::size_t>(count))) < 0 ? kReset : count;
    }
    int receive(char* buffer, int size) override {
        const std::int32_t n = keycard_.receive(buffer, size);
        if (n >= 0) return n;
        return draw(3) == 0 ? kClosed : kReset;
    }
    void closed() override { keycard_.close(); }
    std::int64_t nextDue() override { return keycard_.nextDue(); }

private:
    int draw(int below) {
        std::lock_guard<std::mutex> guard(mutex_);
        return static_cast<int>(random_() % static_cast<std::uint64_t>(below));
    }

    KeycardSystem& keycard_;
    std::mutex mutex_;
    std::mt19937_64 random_;
};

TcpRoute::TcpRoute(test::ScriptedNetwork& network, int port, KeycardSystem& keycard, std::uint64_t seed)
    : network_(network), port_(port), keycard_(keycard), listener_(std::make_unique<Listener>(keycard, seed)) {
    network_.setPeer(port_, listener_.get());
    commPeer_.context = this;
    commPeer_.open = &TcpRoute::open;
    commPeer_.close = &TcpRoute::close;
    commPeer_.send = &TcpRoute::send;
    commPeer_.receive = &TcpRoute::receive;
    commPeer_.check = &TcpRoute::check;
    commPeer_.setParameter = &TcpRoute::setParameter;
}

TcpRoute::~TcpRoute() {
    if (handle_ != 0) commDelete(handle_);
    network_.setPeer(port_, nullptr);
}

// The calls come through the protocol's comm loader, one at a time.
std::int32_t TcpRoute::open(void* self) { return commOpen(static_cast<TcpRoute*>(self)->handle_, 0); }
void TcpRoute::close(void* self) { commClose(static_cast<TcpRoute*>(self)->handle_); }
std::int32_t TcpRoute::send(void* self, const char* bytes, std::int32_t count) {
    return commSend(static_cast<TcpRoute*>(self)->handle_, bytes, count);
}
// What the TCP module hands over has reached the protocol (what it takes
// from a socket to close it never does).
std::int32_t TcpRoute::receive(void* self, char* buffer, std::int32_t size) {
    auto* route = static_cast<TcpRoute*>(self);
    const std::int32_t n = commReceive(route->handle_, buffer, size);
    if (n > 0) route->keycard_.taken(n);
    return n;
}
std::int32_t TcpRoute::check(void* self, std::int32_t mode) {
    return commCheck(static_cast<TcpRoute*>(self)->handle_, mode);
}

// Every start hands the module its server first: the TCP module's
// connection is made anew then, as a new load of kc_comm_tcp makes one.
// (commCreate failing, for want of memory, leaves no connection: every call
// fails then, as with a module that could not be loaded.)
std::int32_t TcpRoute::setParameter(void* self, const char* name, const char* value) {
    auto* route = static_cast<TcpRoute*>(self);
    if (name != nullptr && text::equalIgnoringCase(name, "TCP/IP SERVER")) {
        if (route->handle_ != 0) commDelete(route->handle_);
        route->handle_ = commCreate();
    }
    return commSetParameter(route->handle_, name, value);
}

}  // namespace kc::simulation
