// A network in the test's hands: while a ScriptedNetwork lives, the socket
// layer's system calls meet peers the test describes instead of real
// sockets. Waits for what the script does not bring pass as platform
// sleeps, so with SimulatedTime they take no real time and a test asserts
// how long the code under test waited. One network per process at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kc::test {

class ScriptedNetwork {
public:
    // How a connection attempt to a port is met.
    enum class Answer { Accept, Refuse, Silence };

    ScriptedNetwork();   // every port refuses
    ~ScriptedNetwork();  // puts the system's socket calls back
    ScriptedNetwork(const ScriptedNetwork&) = delete;
    ScriptedNetwork& operator=(const ScriptedNetwork&) = delete;

    // Attempts from now on to port meet answer.
    void answer(int port, Answer answer);
    // A system like Windows, which answers a refusal by trying again: a
    // refused attempt shows as refused only retryMs after its connect,
    // unless the connect asked for refusals at once and settable is true
    // (a Windows that takes the setting). By default a refusal shows at once.
    void retryRefusals(int retryMs, bool settable);
    // Runs action once the platform clock reaches atMs (checked on every
    // socket call and within waits, which end early for it).
    void at(std::int64_t atMs, std::function<void()> action);

    // A peer of the test's own on a port (null: the script again): it meets
    // every connection attempt to the port, takes every send of the
    // connection it accepted last and brings what that connection receives
    // (a connection it accepted before is reset by then). Its calls are
    // made on the caller's thread under the network's lock, so a peer never
    // calls the network back.
    class Peer {
    public:
        static constexpr int kReset = -1;   // the connection was reset
        static constexpr int kClosed = -2;  // end of stream
        virtual ~Peer() = default;
        virtual Answer attempt() = 0;
        // A send: the count taken, or kReset.
        virtual int send(const char* bytes, int count) = 0;
        // What the connection brings now: the count placed (0: nothing
        // yet), kReset or kClosed.
        virtual int receive(char* buffer, int size) = 0;
        virtual void closed() = 0;  // the module closed the connection
        // The earliest moment something may come; waits wake then.
        virtual std::int64_t nextDue() = 0;
    };
    void setPeer(int port, Peer* peer);

    // The peer of the connection accepted last.
    void deliver(const std::string& bytes);  // bytes for the module to receive
    void closeByPeer();                      // end of stream after what was delivered
    void resetByPeer();
    // The peer takes at most bytes more, then nothing.
    void takeAtMost(long long bytes);
    // What the peer has taken of the module's sends, on every connection
    // (but a test's peer's, which go to that peer only).
    std::string taken() const;

    int attempts(int port) const;  // connects tried
    int connections() const;       // accepted
    int abortiveCloses() const;    // module's closes that reset a connection
    int refuseAtOnceRequests() const;  // connects that asked for refusals at once
    int orderlyCloses() const;     // module's closes of an accepted connection in order
};

}  // namespace kc::test
