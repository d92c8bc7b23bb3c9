// The host operations a test reads back from a fake database, as lists of
// names to compare with what a request should have met.
#pragma once

#include <string>
#include <vector>

#include "fake_host.h"

namespace kc::test {

// The calls that name the request, in order, and every completeRequest (the
// module completes its copy, never the host's record).
std::vector<std::string> requestOps(const FakeDatabase& db, KeyRequest* request);

// As requestOps, but a completeRequest is listed only when it gets another
// record than the host's; one that gets the host's own record fails the test.
std::vector<std::string> requestOpsCompletingACopy(const FakeDatabase& db, KeyRequest* request);

// The operations on every request, in order, with the fetches that found
// nothing left out: "fetch", "describe", "complete", "fail", "release".
std::vector<std::string> requestOperations(const FakeDatabase& db);

}  // namespace kc::test
