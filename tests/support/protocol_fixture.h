// A started protocol instance wired to the fake host and the scriptable
// communication module, for tests of the protocol thread, link control and
// request dispatch. Records are delivered as a keycard system would send them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_host.h"
#include "kc/protocol.h"
#include "log_capture.h"
#include "script_comm_client.h"
#include "simulated_time.h"

namespace kc::test {

// A record as it travels: STX, the body, ETX.
std::string framed(const std::string& body);
// The keycard system's link-start record, and its LA that ends the link start.
std::string lsRecord();
std::string laRecord();

class ProtocolFixture {
public:
    ProtocolFixture();
    ~ProtocolFixture();

    ProtocolInstance* instance() const { return instance_; }
    FakeDatabase& db() { return *databases_[0]; }
    FakeDatabase& db(std::size_t i) { return *databases_.at(i); }
    // Registers one more database (with DatabaseId low = 100 + index).
    FakeDatabase& addDatabase();
    ScriptCommClient& comm() { return comm_; }
    LogCapture& log() { return log_; }

    // Parameters database 0 delivers at start, besides COMM DLL (first).
    void parameter(const std::string& name, const std::string& value);
    // protoStart with ProtocolId {7, 0}; the result.
    int start(std::uintptr_t openArgument = 0);
    void stop();
    // Delivers LS and LA and waits until the link is up.
    bool startLinked();

    // Waits until the log holds message (count times).
    bool waitForLog(const std::string& message, std::size_t count = 1, int timeoutMs = 20000);
    std::size_t logCount(const std::string& message) const;
    // The sends, each record's type only ("LS", "KRN", ...).
    std::vector<std::string> sentTypes() const;

private:
    LogCapture log_;
    ScriptCommClient comm_;
    std::vector<std::unique_ptr<FakeDatabase>> databases_;
    ProtocolInstance* instance_ = nullptr;
};

// A protocol with FREQ 0 and the given parameters that meets the link start
// (LS, LA) and then the given records, one delivery each, under simulated
// time. Nothing is started: queue requests, then f.start().
struct ServedProtocol {
    explicit ServedProtocol(const std::vector<std::string>& afterLink,
                            const std::vector<std::pair<std::string, std::string>>& parameters = {});

    // Starts, waits until the request has been released, stops. On a failed
    // start or a release that never comes it returns at once, unstopped.
    ::testing::AssertionResult runUntilReleased(KeyRequest* request);
    // Queues the request in database 0, then runUntilReleased.
    ::testing::AssertionResult serve(KeyRequest* request);
    // Sets the stop request from the protocol thread as it describes a
    // request, that is as the request is about to be sent.
    void stopWhenDescribed();

    SimulatedTime time;
    ProtocolFixture f;
};

// Waits (generously) until the request has been released that many times.
bool released(const FakeDatabase& db, KeyRequest* request, std::size_t times = 1);

}  // namespace kc::test
