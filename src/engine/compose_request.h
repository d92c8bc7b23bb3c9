// The text of the KR or KD record for a key request, without its frame.
#pragma once

#include "kc/host_database.h"

namespace kc::engine {

constexpr int kRecordTextSize = 8192;

// Writes the record text, terminated, into output (kRecordTextSize bytes) and
// returns output. Reads the request as it is now; writes nothing into it. A
// type other than KR... or KD gives the empty text.
const char* composeRequest(const KeyRequest& request, char* output);

// The name of the first host text that the record would carry and that holds
// a byte which would change the record (the field separator "|" or a byte
// below 0x20, STX and ETX among them), as the field is named in KeyRequest;
// null when the request can be sent as it is.
const char* fieldBreakingTheRecord(const KeyRequest& request);

}  // namespace kc::engine
