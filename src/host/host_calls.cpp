/*
 * Forwards each host operation through one helper, which looks up the function pointer in the
 * database record and calls it with the record's context. A 64-bit id crosses the interface as two
 * halves, low first. The lock is held for a single call, so a sequence such as fetch, complete and
 * release is not atomic as a whole. A skipped call looks like an ordinary result: -1 for numbers,
 * null for pointers.
 */
#include "host/host_calls.h"

#include "platform/host_lock.h"
#include "platform/platform.h"

namespace kc::host {

namespace {

// Runs call(operation) under the record's lock with busyCount raised; returns
// fallback when the slot or the context is empty.
template <typename Slot, typename Result, typename Call>
Result guarded(HostDatabase* db, Slot HostDatabase::*slot, Result fallback, Call call) {
    if (db == nullptr) return fallback;
    // Raised before the lock is requested and lowered after it is left, so the count also covers
    // threads still waiting for the lock.
    platform::atomicIncrement(&db->busyCount);
    platform::enterHostLock(&db->lock);
    // Slot and context are read under the same lock as the call, so both are the values current at
    // that moment.
    Slot operation = db->*slot;
    std::uintptr_t context = db->context;
    Result result = (operation != nullptr && context != 0) ? call(operation, context) : fallback;
    platform::leaveHostLock(&db->lock);
    platform::atomicDecrement(&db->busyCount);
    return result;
}

}  // namespace

std::int32_t readProtocolIdentity(HostDatabase* db, Id64 id, char* buffer, std::int32_t size) {
    return guarded(db, &HostDatabase::readProtocolIdentity, std::int32_t{-1},
                   [&](HostReadProtocolIdentityFn f, std::uintptr_t c) {
                       return f(c, id.low, id.high, buffer, size);
                   });
}

// The lock is given up between this call and each nextParameter, so other calls on the record can
// come in between.
std::int32_t beginParameters(HostDatabase* db, Id64 protocolId) {
    return guarded(db, &HostDatabase::beginParameters, std::int32_t{-1},
                   [&](HostBeginParametersFn f, std::uintptr_t c) {
                       return f(c, protocolId.low, protocolId.high);
                   });
}

std::int32_t nextParameter(HostDatabase* db, Id64 protocolId, char* name, std::int32_t nameSize,
                           char* value, std::int32_t valueSize) {
    return guarded(db, &HostDatabase::nextParameter, std::int32_t{-1},
                   [&](HostNextParameterFn f, std::uintptr_t c) {
                       return f(c, protocolId.low, protocolId.high, name, nameSize, value,
                                valueSize);
                   });
}

std::int32_t readParameter(HostDatabase* db, Id64 id, const char* name, char* value,
                           std::int32_t size) {
    return guarded(db, &HostDatabase::readParameter, std::int32_t{-1},
                   [&](HostReadParameterFn f, std::uintptr_t c) {
                       return f(c, id.low, id.high, name, value, size);
                   });
}

KeyRequest* fetchRequest(HostDatabase* db, Id64 id) {
    // The cast fixes Result as KeyRequest*; a bare nullptr would deduce std::nullptr_t and not
    // compile.
    return guarded(db, &HostDatabase::fetchRequest, static_cast<KeyRequest*>(nullptr),
                   [&](HostFetchRequestFn f, std::uintptr_t c) { return f(c, id.low, id.high); });
}

std::int32_t releaseRequest(HostDatabase* db, KeyRequest* request) {
    return guarded(db, &HostDatabase::releaseRequest, std::int32_t{-1},
                   [&](HostReleaseRequestFn f, std::uintptr_t c) { return f(c, request); });
}

// Takes the module's own copy, while failRequest and releaseRequest take the host's record.
// Neither reporting call replaces the release: dispatch still calls releaseRequest afterwards.
std::int32_t completeRequest(HostDatabase* db, Id64 id, KeyRequest* copy) {
    return guarded(db, &HostDatabase::completeRequest, std::int32_t{-1},
                   [&](HostCompleteRequestFn f, std::uintptr_t c) {
                       return f(c, id.low, id.high, copy);
                   });
}

std::int32_t failRequest(HostDatabase* db, Id64 id, KeyRequest* request, std::int32_t code,
                         const char* text) {
    return guarded(db, &HostDatabase::failRequest, std::int32_t{-1},
                   [&](HostFailRequestFn f, std::uintptr_t c) {
                       return f(c, id.low, id.high, request, code, text);
                   });
}

// The turn's availability test treats only 0 as a refusal, so the -1 of an empty slot counts as
// available.
std::int32_t checkDatabase(HostDatabase* db) {
    return guarded(db, &HostDatabase::checkDatabase, std::int32_t{-1},
                   [&](HostCheckDatabaseFn f, std::uintptr_t c) { return f(c); });
}

// No buffer size crosses the interface; dispatch passes its message text of 1025 bytes. On null it
// stores an empty description.
const char* describeRequest(HostDatabase* db, Id64 id, KeyRequest* request, char* buffer) {
    return guarded(db, &HostDatabase::describeRequest, static_cast<const char*>(nullptr),
                   [&](HostDescribeRequestFn f, std::uintptr_t c) {
                       return f(c, id.low, id.high, request, buffer);
                   });
}

}  // namespace kc::host
