// Peers that leave the TCP module hanging: one that never answers connection
// attempts and one that takes a connection and never reads from it. Used by
// the tests that show no call of the module waits on them.
#pragma once

#include <string>
#include <vector>

#include "net/socket.h"

namespace kc::test {

// A listener whose accept queue is full, so that a further connection
// attempt gets no answer at all (as from a switched-off PC or a firewall
// that drops them). ready() is false on a system that answers attempts
// beyond the queue; the test then has nothing to show.
class UnansweredListener {
public:
    // port 0: any free port.
    explicit UnansweredListener(int port = 0) {
        networking_ = net::startNetworking();
        net::Endpoint endpoint;
        if (!networking_ || net::resolve("127.0.0.1", port, &endpoint, 1) != 1) return;
        listener_ = net::listenOn(endpoint, 0);
        if (listener_ == net::kNoSocket || !net::localEndpoint(listener_, &endpoint)) return;
        port_ = net::portOf(endpoint);
        for (int i = 0; i < 8; ++i) {
            net::Socket filler = net::connectTo(endpoint, 300);
            if (filler == net::kNoSocket) {
                full_ = true;
                break;
            }
            fillers_.push_back(filler);
        }
    }
    ~UnansweredListener() {
        for (net::Socket s : fillers_) net::closeSocket(s, net::CloseMode::Abortive);
        if (listener_ != net::kNoSocket) net::closeSocket(listener_, net::CloseMode::Abortive);
        if (networking_) net::stopNetworking();
    }
    UnansweredListener(const UnansweredListener&) = delete;
    UnansweredListener& operator=(const UnansweredListener&) = delete;

    bool ready() const { return full_; }
    int port() const { return port_; }

private:
    bool networking_ = false;
    bool full_ = false;
    int port_ = 0;
    net::Socket listener_ = net::kNoSocket;
    std::vector<net::Socket> fillers_;
};

// A listener that accepts one connection and never reads from it, so that
// the module's sends fill the buffers and then stall.
class NonReadingPeer {
public:
    NonReadingPeer() {
        networking_ = net::startNetworking();
        net::Endpoint endpoint;
        if (!networking_ || net::resolve("127.0.0.1", 0, &endpoint, 1) != 1) return;
        listener_ = net::listenOn(endpoint, 4);
        if (listener_ != net::kNoSocket && net::localEndpoint(listener_, &endpoint)) {
            port_ = net::portOf(endpoint);
        }
    }
    ~NonReadingPeer() {
        if (peer_ != net::kNoSocket) net::closeSocket(peer_, net::CloseMode::Abortive);
        if (listener_ != net::kNoSocket) net::closeSocket(listener_, net::CloseMode::Abortive);
        if (networking_) net::stopNetworking();
    }
    NonReadingPeer(const NonReadingPeer&) = delete;
    NonReadingPeer& operator=(const NonReadingPeer&) = delete;

    int port() const { return port_; }
    // Takes the module's connection (after it connected).
    bool accept(int timeoutMs = 10000) {
        peer_ = net::acceptFrom(listener_, timeoutMs, nullptr);
        return peer_ != net::kNoSocket;
    }
    // Sends bytes to the module (the peer keeps talking while it reads
    // nothing).
    bool say(const std::string& bytes) {
        return net::sendAll(peer_, bytes.data(), static_cast<int>(bytes.size()), 1000);
    }

private:
    bool networking_ = false;
    int port_ = 0;
    net::Socket listener_ = net::kNoSocket;
    net::Socket peer_ = net::kNoSocket;
};

}  // namespace kc::test
