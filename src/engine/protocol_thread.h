// The protocol thread: opens the connection, keeps the link initialised and
// serves key requests until asked to stop.
#pragma once

#include <atomic>
#include <cstdint>

#include "comm/comm_loader.h"
#include "engine/database_table.h"
#include "engine/protocol_parameters.h"
#include "link/receive_buffer.h"
#include "log/event_log.h"
#include "common/state_flag.h"

namespace kc::engine {

// What the thread works with; all of it belongs to the protocol instance.
struct ThreadContext {
    StateFlag& stopRequested;
    StateFlag& threadStopped;
    comm::CommLoader& commLoader;
    const std::atomic<std::uintptr_t>& openArgument;
    log::EventLog& eventLog;
    DatabaseTable& table;
    link::ReceiveBuffer& receiveBuffer;
    const ProtocolParameters& parameters;
};

// Thread entry: runs the thread body, then sets threadStopped as its last
// access to the context. argument is a ThreadContext*.
void protocolThreadEntry(void* argument);

}  // namespace kc::engine
