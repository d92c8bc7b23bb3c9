// The keycard system reached through the real TCP module: the comm module
// the protocol loads (the script module) hands every call to the TCP
// module's own entry points, built into this program, whose sockets meet the
// keycard system on the scripted network. Resets, closes, refusals, silence,
// torn records and one byte at a time reach the TCP module as the results of
// its socket calls, and the sweep fails each socket call in turn.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "kc/comm_module.h"
#include "keycard_system.h"
#include "scripted_network.h"

namespace kc::simulation {

// The socket calls the sweep counts and fails, in table order (those that
// can fail: close and the options that give nothing are only made).
enum SocketSlot {
    kSocketOpen,
    kConnect,
    kWait,
    kReceive,
    kSend,
    kPeek,
    kShutdownSend,
    kPendingError,
    kLocalName,
    kPeerName,
    kRefuseAtOnce,
    kSocketSlotCount
};
const char* socketSlotName(int slot);
// The errors a failing socket slot gives, in turn (the system's numbers).
std::vector<int> socketSlotErrors(int slot);

// While it lives, every socket call goes through it on its way to the table
// it found (the scripted network's): counted, and the nth of one slot fails
// with the error given. One per process, made after the network.
class SocketCallsInTurn {
public:
    SocketCallsInTurn();
    ~SocketCallsInTurn();  // the table it found, again
    SocketCallsInTurn(const SocketCallsInTurn&) = delete;
    SocketCallsInTurn& operator=(const SocketCallsInTurn&) = delete;

    // n: 1 for the first call of slot; 0 none.
    void failInTurn(int slot, long n, int error);
    long calls(int slot) const;
    bool injected() const;
};

// One instance's way to its keycard system over TCP.
class TcpRoute {
public:
    TcpRoute(test::ScriptedNetwork& network, int port, KeycardSystem& keycard, std::uint64_t seed);
    ~TcpRoute();  // the TCP module's connection deleted, the port left alone
    TcpRoute(const TcpRoute&) = delete;
    TcpRoute& operator=(const TcpRoute&) = delete;

    // For the script module: its calls go to the TCP module.
    const ScriptCommPeer& commPeer() const { return commPeer_; }

private:
    class Listener;

    static std::int32_t open(void* self);
    static void close(void* self);
    static std::int32_t send(void* self, const char* bytes, std::int32_t count);
    static std::int32_t receive(void* self, char* buffer, std::int32_t size);
    static std::int32_t check(void* self, std::int32_t mode);
    static std::int32_t setParameter(void* self, const char* name, const char* value);

    test::ScriptedNetwork& network_;
    int port_;
    KeycardSystem& keycard_;
    std::unique_ptr<Listener> listener_;
    ScriptCommPeer commPeer_{};
    // The TCP module's connection of the script module's current load.
    CommHandle handle_ = 0;
};

}  // namespace kc::simulation
