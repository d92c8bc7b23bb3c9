/*
 * Builds the context for driving the engine directly: table and buffer are allocated first,
 * because the context, declared last, is made from the objects they point to.
 */
#include "engine_context.h"

namespace kc::test {

EngineContext::EngineContext(StateFlag& stopRequested, StateFlag& threadStopped,
                             comm::CommLoader& loader,
                             const std::atomic<std::uintptr_t>& openArgument, log::EventLog& log)
    : table(std::make_unique<engine::DatabaseTable>()),
      receiveBuffer(std::make_unique<link::ReceiveBuffer>()),
      context{stopRequested, threadStopped, loader, openArgument,
              log,           *table,        *receiveBuffer, parameters} {}

}  // namespace kc::test
