// The protocol thread's own working state, made when the thread starts and
// freed when it ends; no other thread sees it.
#pragma once

#include <cstdint>

#include "engine/compose_request.h"
#include "host/host_calls.h"
#include "host/request_copy.h"
#include "kc/host_database.h"
#include "link/record_fields.h"

namespace kc::engine {

constexpr std::int32_t kReceivedRecordCapacity = 8192;
constexpr int kMessageTextSize = 1025;  // 1024 characters and the terminator

struct ProtocolThreadState {
    bool linkInitPending = true;
    bool linkConfirmed = false;
    std::int32_t databaseIndex = -1;
    HostDatabase* currentDatabase = nullptr;
    host::Id64 currentDatabaseId;
    KeyRequest* pendingRequest = nullptr;  // the host's record in flight
    std::int32_t sendCount = 0;
    host::RequestCopy requestCopy;
    link::FieldList receivedFields;
    char recordText[kRecordTextSize];
    char frameText[kRecordTextSize];
    char receivedRecord[kReceivedRecordCapacity];
    char messageText[kMessageTextSize];
};

}  // namespace kc::engine
