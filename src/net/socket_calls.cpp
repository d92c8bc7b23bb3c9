// The table of socket calls in force.
#include <atomic>

#include "net/socket_calls.h"
#include "net/socket_system.h"

namespace kc::net {

namespace {

// Each slot is read on its own, so a reader sees either the old or the new
// function of a slot, never a torn pointer.
struct Table {
    std::atomic<Socket (*)(int)> open;
    std::atomic<int (*)(Socket, const Endpoint&)> connect;
    std::atomic<int (*)(Socket, const Endpoint&, int)> listen;
    std::atomic<Socket (*)(Socket, Endpoint*)> accept;
    std::atomic<int (*)(Socket, int, int)> wait;
    std::atomic<int (*)(Socket, char*, int)> receive;
    std::atomic<int (*)(Socket, const char*, int)> send;
    std::atomic<int (*)(Socket)> peek;
    std::atomic<int (*)(Socket)> shutdownSend;
    std::atomic<void (*)(Socket)> close;
    std::atomic<int (*)(Socket)> pendingError;
    std::atomic<void (*)(Socket)> disableDelay;
    std::atomic<void (*)(Socket)> setAbortiveClose;
    std::atomic<bool (*)(Socket, Endpoint*)> localName;
    std::atomic<bool (*)(Socket, Endpoint*)> peerName;
    std::atomic<int (*)()> lastError;
    std::atomic<bool (*)(Socket)> refuseAtOnce;
    std::atomic<std::string (*)(int, bool)> errorText;
    std::atomic<bool (*)(Socket, int, int)> limitReceiving;
};

Table& table() {
    static Table t = [] {
        const SocketCalls& s = systemSocketCalls();
        return Table{{s.open},         {s.connect},      {s.listen},       {s.accept},
                     {s.wait},         {s.receive},      {s.send},         {s.peek},
                     {s.shutdownSend}, {s.close},        {s.pendingError}, {s.disableDelay},
                     {s.setAbortiveClose}, {s.localName}, {s.peerName},    {s.lastError},
                     {s.refuseAtOnce},     {s.errorText},    {s.limitReceiving}};
    }();
    return t;
}

template <typename Function>
void put(std::atomic<Function>& slot, Function wanted, Function system) {
    slot.store(wanted != nullptr ? wanted : system);
}

}  // namespace

const SocketCalls& defaultSocketCalls() { return systemSocketCalls(); }

SocketCalls socketCalls() {
    Table& t = table();
    return SocketCalls{t.open.load(),         t.connect.load(),      t.listen.load(),
                       t.accept.load(),       t.wait.load(),         t.receive.load(),
                       t.send.load(),         t.peek.load(),         t.shutdownSend.load(),
                       t.close.load(),        t.pendingError.load(), t.disableDelay.load(),
                       t.setAbortiveClose.load(), t.localName.load(), t.peerName.load(),
                       t.lastError.load(),    t.refuseAtOnce.load(), t.errorText.load(),
                       t.limitReceiving.load()};
}

void setSocketCalls(const SocketCalls& calls) {
    const SocketCalls& s = systemSocketCalls();
    Table& t = table();
    put(t.open, calls.open, s.open);
    put(t.connect, calls.connect, s.connect);
    put(t.listen, calls.listen, s.listen);
    put(t.accept, calls.accept, s.accept);
    put(t.wait, calls.wait, s.wait);
    put(t.receive, calls.receive, s.receive);
    put(t.send, calls.send, s.send);
    put(t.peek, calls.peek, s.peek);
    put(t.shutdownSend, calls.shutdownSend, s.shutdownSend);
    put(t.close, calls.close, s.close);
    put(t.pendingError, calls.pendingError, s.pendingError);
    put(t.disableDelay, calls.disableDelay, s.disableDelay);
    put(t.setAbortiveClose, calls.setAbortiveClose, s.setAbortiveClose);
    put(t.localName, calls.localName, s.localName);
    put(t.peerName, calls.peerName, s.peerName);
    put(t.lastError, calls.lastError, s.lastError);
    put(t.refuseAtOnce, calls.refuseAtOnce, s.refuseAtOnce);
    put(t.errorText, calls.errorText, s.errorText);
    put(t.limitReceiving, calls.limitReceiving, s.limitReceiving);
}

void restoreSocketCalls() { setSocketCalls(systemSocketCalls()); }

}  // namespace kc::net
