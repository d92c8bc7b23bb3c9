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

// What a fetched request asks for, worked out once when it is taken: KR
// requests wait TIMEOUT KR for their answer, and a KD answered with an error
// is also completed.
enum class RequestKind { Kr, Kd };
constexpr int kMessageTextSize = 1025;  // 1024 characters and the terminator

// The request in flight, from its fetch to its release: the host's record,
// the module's copy, and what is worked out once or counted about it.
struct PendingRequest {
    KeyRequest* record = nullptr;  // the host's: describe, fail, release; null: none pending
    host::RequestCopy copy;        // the module's: completeRequest only
    host::RequestType type;  // parsed once at the fetch
    RequestKind kind = RequestKind::Kr;  // the type's record kind
    std::int32_t sendCount = 0;  // every send
    // Sends after which the link broke before their answer wait ended: the
    // keycard system could not answer them, so they do not count toward
    // RETRY (within a limit of their own).
    std::int32_t brokenSends = 0;
    // The host's description of the request at its last send: the detail
    // of the lines written about it later.
    char description[kMessageTextSize] = {};
};

struct ProtocolThreadState {
    bool linkInitPending = true;
    bool linkConfirmed = false;
    std::int32_t databaseIndex = -1;
    // The database of the current turn; a pending request keeps its turn,
    // so while one is pending this is its database.
    HostDatabase* currentDatabase = nullptr;
    host::Id64 currentDatabaseId;
    PendingRequest pending;
    // An answer to a send that is finished with may still arrive (after a
    // give-up, or after a request sent more than once got its answer): the
    // link is restarted before the next request is sent, so that such an
    // answer cannot be taken for it.
    bool answerMayBeOwed = false;
    link::FieldList receivedFields;
    char recordText[kRecordTextSize];
    char frameText[kRecordTextSize];
    char receivedRecord[kReceivedRecordCapacity];
    char messageText[kMessageTextSize];  // a text built for one log line or host call
};

}  // namespace kc::engine
