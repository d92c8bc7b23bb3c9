// The text of the KR or KD record for a key request, without its frame.
#pragma once

#include "host/request_types.h"
#include "kc/host_database.h"

namespace kc::engine {

constexpr int kRecordTextSize = 8192;

// Writes the record text, terminated, into output (kRecordTextSize bytes) and
// returns output. type is the request's type as the fetch parsed it; the
// record carries the host's own letters of it. Reads the request as it is
// now; writes nothing into it. A type the list lacks gives the empty text.
const char* composeRequest(const KeyRequest& request, host::RequestType type, char* output);

// The name of the first host text that the record would carry and that holds
// a byte which would change the record (the field separator "|" or a byte
// below 0x20, STX and ETX among them), as the field is named in KeyRequest;
// null when the request can be sent as it is.
const char* fieldBreakingTheRecord(const KeyRequest& request);

}  // namespace kc::engine
