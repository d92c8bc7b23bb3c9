// What the protocol thread works with: every part of it belongs to the
// protocol instance, which outlives the thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "comm/comm_loader.h"
#include "common/state_flag.h"
#include "engine/database_table.h"
#include "engine/protocol_parameters.h"
#include "link/receive_buffer.h"
#include "log/event_log.h"

namespace kc::engine {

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

}  // namespace kc::engine
