// The text of the KR or KD record for a key request, without its frame.
#pragma once

#include "kc/host_database.h"

namespace kc::engine {

constexpr int kRecordTextSize = 8192;

// Writes the record text, terminated, into output (kRecordTextSize bytes) and
// returns output. Reads the request as it is now; writes nothing into it. A
// type other than KR... or KD gives the empty text.
const char* composeRequest(const KeyRequest& request, char* output);

}  // namespace kc::engine
