// One run of the harness: load the module, serve the request file, report.
#pragma once

#include "harness/harness_options.h"

namespace kc::harness {

// Exit statuses (also in the usage text).
enum ExitStatus {
    kExitAsExpected = 0,
    kExitNotAsExpected = 1,
    kExitUsage = 2,
    kExitModuleFailed = 3,
    kExitViolation = 4,
    kExitInterrupted = 130,
};

int runHarness(const HarnessOptions& options);

}  // namespace kc::harness
