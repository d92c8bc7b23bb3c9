// A host database, written once: the HostDatabase record with its lock and
// the ten stdcall operations, whose context leads back to this object. Each
// operation calls a virtual function; one not overridden answers what the
// module assumes for a null slot (-1, or null for fetchRequest and
// describeRequest) and writes nothing. No exception travels back into the
// module: one that escapes an operation yields that default.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_calls.h"
#include "kc/host_database.h"

namespace kc::hostkit {

using Id64 = host::Id64;

// Which identifier an operation was given first.
enum class IdKind { None, DatabaseId, ProtocolId };

struct CallInfo {
    const char* operation;  // "fetchRequest", ...
    IdKind kind;
    Id64 id;  // valid unless kind is None
};

class Database {
public:
    Database();  // lock initialised, every slot filled, context = this
    virtual ~Database();  // deletes the lock
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    HostDatabase* record() { return &record_; }

    // Inside an operation: whether the caller holds the record's lock, and
    // the busyCount it raised.
    bool lockHeld();
    std::int32_t busyCount() const { return record_.busyCount; }

protected:
    // Runs first in every operation, before the operation itself.
    virtual void entered(const CallInfo& call);

    virtual std::int32_t readProtocolIdentity(Id64 databaseId, char* buffer, std::int32_t size);
    virtual std::int32_t beginParameters(Id64 protocolId);
    virtual std::int32_t nextParameter(Id64 protocolId, char* name, std::int32_t nameSize,
                                       char* value, std::int32_t valueSize);
    virtual std::int32_t readParameter(Id64 databaseId, const char* name, char* value,
                                       std::int32_t size);
    virtual KeyRequest* fetchRequest(Id64 databaseId);
    virtual std::int32_t releaseRequest(KeyRequest* request);
    virtual std::int32_t completeRequest(Id64 databaseId, KeyRequest* copy);
    virtual std::int32_t failRequest(Id64 databaseId, KeyRequest* request, std::int32_t code,
                                     const char* text);
    virtual std::int32_t checkDatabase();
    // buffer has room for 1024 characters and the terminator.
    virtual const char* describeRequest(Id64 databaseId, KeyRequest* request, char* buffer);

private:
    struct Trampolines;
    HostDatabase record_{};
};

// Writes text into a buffer with room for size characters and the
// terminator, cut to fit; a null buffer or a negative size takes nothing.
void writeText(char* buffer, std::int32_t size, const std::string& text);

}  // namespace kc::hostkit
