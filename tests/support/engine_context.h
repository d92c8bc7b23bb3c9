// The protocol thread's context for tests that drive the engine turn by turn
// without a protocol instance: the caller's flags, loader, open argument and
// log, and a database table, receive buffer and parameters of its own, fresh
// as a new protocol thread finds them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "comm/comm_loader.h"
#include "common/state_flag.h"
#include "engine/database_table.h"
#include "engine/protocol_thread.h"
#include "link/receive_buffer.h"
#include "log/event_log.h"

namespace kc::test {

struct EngineContext {
    EngineContext(StateFlag& stopRequested, StateFlag& threadStopped, comm::CommLoader& loader,
                  const std::atomic<std::uintptr_t>& openArgument, log::EventLog& log);
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    // On the heap: both are large for a test's stack.
    std::unique_ptr<engine::DatabaseTable> table;
    std::unique_ptr<link::ReceiveBuffer> receiveBuffer;
    engine::ProtocolParameters parameters;
    // Refers to the members above and to the caller's parts.
    engine::ThreadContext context;
};

}  // namespace kc::test
