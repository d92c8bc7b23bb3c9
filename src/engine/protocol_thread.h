// The protocol thread: opens the connection, keeps the link initialised and
// serves key requests until asked to stop.
#pragma once

#include "engine/thread_context.h"

namespace kc::engine {

// Thread entry: runs the thread body, then sets threadStopped as its last
// access to the context. argument is a ThreadContext*.
void protocolThreadEntry(void* argument);

}  // namespace kc::engine
