// Placeholder until the protocol thread lands: ends at once.
#include "engine/protocol_thread.h"

namespace kc::engine {

void protocolThreadEntry(void* argument) {
    auto* context = static_cast<ThreadContext*>(argument);
    context->commLoader.unloadModule();
    context->threadStopped.set(1);
}

}  // namespace kc::engine
