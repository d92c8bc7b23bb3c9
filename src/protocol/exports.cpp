// The nine exported functions. Each hands over to the protocol operations;
// no exception ever crosses into the host.
#include "kc/protocol.h"
#include "protocol/protocol_instance.h"

using kc::host::Id64;

extern "C" {

ProtocolInstance* KC_STDCALL protoCreate(void) { return kc::protocol::create(); }

void KC_STDCALL protoDelete(ProtocolInstance* instance) {
    try {
        kc::protocol::destroy(instance);
    } catch (...) {
    }
}

int32_t KC_STDCALL protoAddDatabase(ProtocolInstance* instance, HostDatabase* database,
                                    uint32_t idLow, uint32_t idHigh) {
    try {
        return kc::protocol::addDatabase(*instance, database, Id64{idLow, idHigh});
    } catch (...) {
        return -1;
    }
}

HostDatabase* KC_STDCALL protoGetDb(ProtocolInstance* instance, uint32_t idLow, uint32_t idHigh) {
    return kc::protocol::getDatabase(*instance, Id64{idLow, idHigh});
}

int32_t KC_STDCALL protoCheck(ProtocolInstance* instance, HostDatabase* database, uint32_t idLow,
                              uint32_t idHigh) {
    try {
        return kc::protocol::check(*instance, database, Id64{idLow, idHigh});
    } catch (...) {
        return 1;
    }
}

KcBool KC_STDCALL protoIsRunning(ProtocolInstance* instance) {
    return kc::protocol::isRunning(*instance) ? 1 : 0;
}

int32_t KC_STDCALL protoStart(ProtocolInstance* instance, uint32_t idLow, uint32_t idHigh,
                              uintptr_t openArgument) {
    try {
        return kc::protocol::start(*instance, Id64{idLow, idHigh}, openArgument);
    } catch (...) {
        return -1;
    }
}

void KC_STDCALL protoStop(ProtocolInstance* instance) {
    try {
        kc::protocol::stop(*instance);
    } catch (...) {
    }
}

KcBool KC_STDCALL protoIsConnected(ProtocolInstance* instance) {
    try {
        return kc::protocol::isConnected(*instance) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
