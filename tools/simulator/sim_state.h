// What the simulator's threads share: the options, the counters, the wire
// log, the trace and the stop signal. Every member is safe to use from any
// of its threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "simulator.h"
#include "net/socket.h"

namespace kc::sim {

class Session;

struct Simulator::State {
    explicit State(Options initial);
    ~State();

    Options options() const;
    void setOptions(const Options& changed);

    template <typename Change>
    void count(Change change) {
        std::lock_guard<std::mutex> guard(countersMutex_);
        change(counters_);
    }
    Counters counters() const;

    void logWire(WireEntry entry);
    std::vector<WireEntry> wire() const;

    void setStartError(const std::string& text);
    std::string startError() const;

    // One trace line: time, connection (0: none), what, text.
    void trace(int connection, const char* what, const std::string& text);

    // Sleeps ms unless stop() is asked for meanwhile; false when stopping.
    bool pauseFor(int ms);
    bool stopping() const { return stopping_; }
    void requestStop();
    void clearStop() { stopping_ = false; }

    // Request numbers over all connections, from 1; card numbers handed out.
    std::int64_t nextRequestNumber() { return ++requests_; }
    std::int64_t nextCardIndex() { return cards_++; }
    // How often a request record with this body has come, this one included.
    int countSend(const std::string& body) {
        std::lock_guard<std::mutex> guard(sendsMutex_);
        return ++sends_[body];
    }

    // The listener thread's belongings, touched by start() and stop() only
    // while that thread is not running, and by that thread.
    net::Endpoint endpoint;
    net::Socket listener = net::kNoSocket;
    std::thread listenerThread;
    std::list<std::unique_ptr<Session>> sessions;
    bool networking = false;

    std::atomic<int> port{0};
    std::atomic<bool> running{false};
    std::atomic<bool> accepting{false};
    std::atomic<bool> disconnectSeen{false};
    std::atomic<int> openConnections{0};

private:
    mutable std::mutex optionsMutex_;
    Options options_;
    mutable std::mutex countersMutex_;
    Counters counters_;
    mutable std::mutex wireMutex_;
    std::deque<WireEntry> wire_;
    mutable std::mutex startErrorMutex_;
    std::string startError_;
    std::mutex traceMutex_;
    const bool quiet_;
    const std::function<void(const std::string&)> traceSink_;
    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> requests_{0};
    std::atomic<std::int64_t> cards_{0};
    std::mutex sendsMutex_;
    std::map<std::string, int> sends_;
};

}  // namespace kc::sim
