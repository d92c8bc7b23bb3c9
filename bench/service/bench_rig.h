// What every measurement needs: the shipped protocol module, the counting
// communication module in front of the TCP module, the simulators' ports,
// and a protocol instance started against them with a bench database.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_host.h"
#include "comm_counts.h"
#include "hostkit/protocol_module.h"

namespace kc::bench {

struct SimulatorPorts {
    int answering = 0;  // answers every request at once
    int silent = 0;     // never answers a request
};

class Rig {
public:
    // Loads the modules from the bench program's own folder.
    bool open(std::string& error);

    const hostkit::ProtocolExports& module() const { return module_.exports(); }
    CommCounts commCounts() const;
    const std::string& countingCommPath() const { return countingCommPath_; }

    SimulatorPorts ports;

private:
    hostkit::ProtocolModule module_;
    BenchReadCountsFn readCounts_ = nullptr;
    std::string countingCommPath_;
};

using Parameters = hostkit::Parameters;

// One protocol instance with one bench database registered.
class BenchInstance {
public:
    BenchInstance(Rig& rig, BenchDatabase& database);
    ~BenchInstance();  // protoDelete (which stops a running instance)
    BenchInstance(const BenchInstance&) = delete;
    BenchInstance& operator=(const BenchInstance&) = delete;

    bool valid() const { return instance_ != nullptr; }
    ProtocolInstance* handle() const { return instance_; }

    // Starts against the simulator on port with COMM DLL, server and port
    // first, then extra. False when protoStart fails or the link does not
    // come up (the first checkDatabase) within 10 s.
    bool start(int port, const Parameters& extra);
    // protoStart alone, without waiting for the link: false when it fails.
    bool launch(int port, const Parameters& extra);
    void stop();
    bool isConnected();
    // protoDelete now (the destructor then does nothing).
    void destroy();

private:
    Rig& rig_;
    BenchDatabase& database_;
    ProtocolInstance* instance_ = nullptr;
};

// Hands out count requests and waits until the last one is released, at
// most 10 s plus 50 ms a request.
bool serve(BenchDatabase& database, std::int64_t count);

// Polls every 2 ms until done() or timeoutMs passes; done()'s last answer.
bool waitUntil(const std::function<bool()>& done, int timeoutMs);

// The standard parameters besides connection and FREQ.
Parameters timeLimits(const char* timeoutKrSeconds);

}  // namespace kc::bench
