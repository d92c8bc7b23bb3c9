// The object behind every exported function: one per keycard connection.
#pragma once

#include <atomic>
#include <cstdint>

#include "comm/comm_loader.h"
#include "engine/database_table.h"
#include "engine/protocol_thread.h"
#include "link/receive_buffer.h"
#include "log/event_log.h"
#include "common/state_flag.h"

struct ProtocolInstance {
    ProtocolInstance();
    ~ProtocolInstance();
    ProtocolInstance(const ProtocolInstance&) = delete;
    ProtocolInstance& operator=(const ProtocolInstance&) = delete;

    std::uintptr_t threadHandle = 0;
    kc::engine::ProtocolParameters parameters;
    kc::StateFlag stopRequested;
    kc::StateFlag threadStopped;
    kc::comm::CommLoader commLoader;
    // A second protoStart may replace it while the thread runs.
    std::atomic<std::uintptr_t> openArgument{0};
    kc::log::EventLog eventLog;
    kc::engine::DatabaseTable table;
    kc::link::ReceiveBuffer receiveBuffer;
    kc::engine::ThreadContext threadContext;
};

namespace kc::protocol {

// The operations behind the exports (exports.cpp adds the C interface and
// turns anything thrown into the export's failure result).
ProtocolInstance* create();
void destroy(ProtocolInstance* instance);
int addDatabase(ProtocolInstance& instance, HostDatabase* database, host::Id64 id);
HostDatabase* getDatabase(ProtocolInstance& instance, host::Id64 id);
int check(ProtocolInstance& instance, HostDatabase* database, host::Id64 id);
bool isRunning(ProtocolInstance& instance);
int start(ProtocolInstance& instance, host::Id64 protocolId, std::uintptr_t openArgument);
void stop(ProtocolInstance& instance);
bool isConnected(ProtocolInstance& instance);

}  // namespace kc::protocol
