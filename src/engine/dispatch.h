// One request-serving step of the protocol thread: serve one database (in
// table order), keep at most one request in flight, send it, wait for its
// answer while replying to link records, and report the outcome.
#pragma once

#include "engine/protocol_thread.h"
#include "engine/thread_state.h"

namespace kc::engine {

// How long a database that answered 0 to checkDatabase is left alone.
constexpr std::int32_t kRecheckIntervalMs = 11000;

void dispatchTurn(ProtocolThreadState& state, ThreadContext& context);

}  // namespace kc::engine
