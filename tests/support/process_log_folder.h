// A folder of this test process's own for the logs that the module writes
// beside "the executable". The processes of one test program run side by
// side (ctest starts one per test) and would otherwise share one day's log:
// each would then wait for the others' holds of it, and on simulated time
// those waits move the test's clock by up to a second at a time.
#pragma once

#include <string>

#include "platform/platform.h"
#include "test_folder.h"

namespace kc::test {

class ProcessLogFolder {
public:
    // Makes binaryDirectory()/process_logs/<pid>/ and points the platform's
    // executable path into it (same program name).
    ProcessLogFolder();
    // Puts the system's own executable path back; the folder is removed
    // unless a test failed (its logs are then kept for a look).
    ~ProcessLogFolder();
    ProcessLogFolder(const ProcessLogFolder&) = delete;
    ProcessLogFolder& operator=(const ProcessLogFolder&) = delete;

private:
    TestFolder folder_;
    platform::SystemCalls saved_;
};

}  // namespace kc::test
