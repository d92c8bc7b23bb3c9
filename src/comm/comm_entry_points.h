// The eight entry points of a communication module, resolved by name from a
// loaded library: one table and one resolver for every caller.
#pragma once

#include "kc/comm_module.h"

namespace kc::comm {

struct CommEntryPoints {
    CommCreateFn create = nullptr;
    CommDeleteFn destroy = nullptr;
    CommOpenFn open = nullptr;
    CommCloseFn close = nullptr;
    CommSendFn send = nullptr;
    CommReceiveFn receive = nullptr;
    CommSetParameterFn setParameter = nullptr;
    CommCheckFn check = nullptr;  // optional
};

// Looks the required seven up in this order: commCreate, commDelete,
// commOpen, commClose, commSetParameter, commSend, commReceive, and stops at
// the first one missing (those after it are not looked up); then the
// optional commCheck. True when all seven were found; entries holds what
// was found either way.
bool resolveCommEntryPoints(void* library, CommEntryPoints& entries);

}  // namespace kc::comm
