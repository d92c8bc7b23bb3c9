// The nine exported functions. Each hands over to the protocol operations
// inside kc::noThrow, so no exception ever crosses into the host: anything
// thrown becomes the export's fixed failure result.
#include "common/no_throw.h"
#include "kc/protocol.h"
#include "protocol/protocol_instance.h"

using kc::host::Id64;

extern "C" {

// The host gets null when the instance cannot be made, for example when memory runs out.
ProtocolInstance* KC_STDCALL protoCreate(void) {
    return kc::noThrow<ProtocolInstance*>(nullptr, [] { return kc::protocol::create(); });
}

// Null is accepted and does nothing. Otherwise the call blocks until a running thread has reported
// its end.
void KC_STDCALL protoDelete(ProtocolInstance* instance) {
    kc::noThrow([&] { kc::protocol::destroy(instance); });
}

int32_t KC_STDCALL protoAddDatabase(ProtocolInstance* instance, HostDatabase* database,
                                    uint32_t idLow, uint32_t idHigh) {
    return kc::noThrow<int32_t>(-1, [&] {
        return kc::protocol::addDatabase(*instance, database, Id64{idLow, idHigh});
    });
}

HostDatabase* KC_STDCALL protoGetDb(ProtocolInstance* instance, uint32_t idLow, uint32_t idHigh) {
    return kc::noThrow<HostDatabase*>(nullptr, [&] {
        return kc::protocol::getDatabase(*instance, Id64{idLow, idHigh});
    });
}

// Something thrown gives 1, the same answer as for settings that differ; -1 is what check returns
// for a null database.
int32_t KC_STDCALL protoCheck(ProtocolInstance* instance, HostDatabase* database, uint32_t idLow,
                              uint32_t idHigh) {
    return kc::noThrow<int32_t>(1, [&] {
        return kc::protocol::check(*instance, database, Id64{idLow, idHigh});
    });
}

// The lambda names its return type because the conditional alone would give int.
KcBool KC_STDCALL protoIsRunning(ProtocolInstance* instance) {
    return kc::noThrow<KcBool>(0, [&]() -> KcBool {
        return kc::protocol::isRunning(*instance) ? 1 : 0;
    });
}

// start itself returns 0 or -1, so the host sees something thrown as an ordinary failed start.
int32_t KC_STDCALL protoStart(ProtocolInstance* instance, uint32_t idLow, uint32_t idHigh,
                              uintptr_t openArgument) {
    return kc::noThrow<int32_t>(-1, [&] {
        return kc::protocol::start(*instance, Id64{idLow, idHigh}, openArgument);
    });
}

// Returns at once when no thread was started; otherwise waits for the thread to end.
void KC_STDCALL protoStop(ProtocolInstance* instance) {
    kc::noThrow([&] { kc::protocol::stop(*instance); });
}

// Anything thrown while asking the communication module counts as not connected.
KcBool KC_STDCALL protoIsConnected(ProtocolInstance* instance) {
    return kc::noThrow<KcBool>(0, [&]() -> KcBool {
        return kc::protocol::isConnected(*instance) ? 1 : 0;
    });
}

}  // extern "C"
