// One run of the harness: load the module, serve the request file, report.
#pragma once

#include "harness/harness_options.h"
#include "harness/outcome_printer.h"

namespace kc::harness {

int runHarness(const HarnessOptions& options);

}  // namespace kc::harness
