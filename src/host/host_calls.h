// Guarded calls into a host's database record. Each raises busyCount, holds
// the record's lock for the call, and yields a fixed default when the
// operation's slot or the record's context is 0. A null record also yields
// the default, without touching anything.
#pragma once

#include <cstdint>

#include "kc/host_database.h"

namespace kc::host {

// A 64-bit DatabaseId or ProtocolId as it crosses the interface.
struct Id64 {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    friend bool operator==(Id64 a, Id64 b) { return a.low == b.low && a.high == b.high; }
    friend bool operator!=(Id64 a, Id64 b) { return !(a == b); }
    std::int64_t asSigned() const {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
    }
};

std::int32_t readProtocolIdentity(HostDatabase* db, Id64 databaseId, char* buffer,
                                  std::int32_t size);
std::int32_t beginParameters(HostDatabase* db, Id64 protocolId);
std::int32_t nextParameter(HostDatabase* db, Id64 protocolId, char* name, std::int32_t nameSize,
                           char* value, std::int32_t valueSize);
std::int32_t readParameter(HostDatabase* db, Id64 databaseId, const char* name, char* value,
                           std::int32_t size);
KeyRequest* fetchRequest(HostDatabase* db, Id64 databaseId);
std::int32_t releaseRequest(HostDatabase* db, KeyRequest* request);
std::int32_t completeRequest(HostDatabase* db, Id64 databaseId, KeyRequest* copy);
std::int32_t failRequest(HostDatabase* db, Id64 databaseId, KeyRequest* request,
                         std::int32_t code, const char* text);
std::int32_t checkDatabase(HostDatabase* db);
const char* describeRequest(HostDatabase* db, Id64 databaseId, KeyRequest* request,
                            char* buffer);

}  // namespace kc::host
