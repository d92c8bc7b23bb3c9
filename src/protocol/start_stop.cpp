// Placeholder until start and stop land.
#include "protocol/protocol_instance.h"

namespace kc::protocol {

int start(ProtocolInstance&, host::Id64, std::uintptr_t) { return -1; }
void stop(ProtocolInstance&) {}
bool isConnected(ProtocolInstance&) { return false; }

}  // namespace kc::protocol
