// One request-serving step of the protocol thread: serve one database (in
// table order), keep at most one request in flight, send it, wait for its
// answer while replying to link records, and report the outcome.
#pragma once

#include "engine/thread_context.h"
#include "engine/thread_state.h"

namespace kc::engine {

// How long a database that answered 0 to checkDatabase is left alone.
constexpr std::int32_t kRecheckIntervalMs = 11000;

void dispatchTurn(ProtocolThreadState& state, ThreadContext& context);

// At the shutdown, before a pending request is released: when the request
// was sent and the link is up, its answer is waited for up to TIMEOUT STOP
// seconds (0: only an answer already in the receive buffer or in what one
// more receive brings) and completes or fails it as in the answer wait, so
// that the host does not offer it again and no second card is made. One
// that stays unanswered is logged as sent without an answer, or as never
// sent.
void settleAtStop(ProtocolThreadState& state, ThreadContext& context);

}  // namespace kc::engine
