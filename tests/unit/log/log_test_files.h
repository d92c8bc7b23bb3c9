// Files for the log tests: a directory of each test's own beside the test
// program (parallel test processes never share one), file reading and
// writing, a settable clock and a scoped replacement of the file operations.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fixed_local_time.h"
#include "log/event_log.h"
#include "test_folder.h"
#include "platform/platform.h"

namespace kc::logtest {

// binaryDirectory()/log_tests/<suite>.<test>, emptied and created; removed
// again by the destructor when the test passed (a TestFolder).
class TestDirectory {
public:
    TestDirectory();
    TestDirectory(const TestDirectory&) = delete;
    TestDirectory& operator=(const TestDirectory&) = delete;

    const std::string& path() const { return folder_.path(); }
    // path + separator + name
    std::string file(const std::string& name) const;
    // The path of a pretend host executable in this directory.
    std::string executable(const std::string& fileName = "host.exe") const { return file(fileName); }
    void makeSubdirectory(const std::string& name) const;

private:
    test::TestFolder folder_;
};

// Both after every entry handed to the log writer is in the files.
bool fileExists(const std::string& path);
// Empty when missing.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// The day suffix of the log and index files: ".YYYYMMDD".
std::string daySuffix(const platform::LocalTime& t);

// Replaces platform::localTime while it lives.
using ClockAt = test::FixedLocalTime;

// Replaces the file operations while it lives; the entries handed over
// meanwhile are written through them before it ends.
class FileOpsOverride {
public:
    explicit FileOpsOverride(const platform::FileOps& ops) : saved_(platform::systemCalls()) {
        platform::SystemCalls calls = saved_;
        calls.files = ops;
        platform::setSystemCalls(calls);
    }
    ~FileOpsOverride() {
        log::EventLog::flush();
        platform::setSystemCalls(saved_);
    }
    FileOpsOverride(const FileOpsOverride&) = delete;
    FileOpsOverride& operator=(const FileOpsOverride&) = delete;

private:
    platform::SystemCalls saved_;
};

}  // namespace kc::logtest
