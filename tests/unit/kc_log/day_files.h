// Day files for the reader's tests: a log and its index written as the
// module writes them, in a folder of the test's own, with ways to damage
// them as the field does (a torn write, a lost index record, a stray line).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kc_log/day_summary.h"
#include "test_folder.h"

namespace kc::kclog::test {

// "Vidi\t127.0.0.1:4001\t23.12.2026\tHH:MM:SS\tlevel\tmessage[\tdetail]\r\n";
// with a name, milliseconds and an order, a line as the TCP module writes it.
std::string line(int secondsOfDay, int level, const std::string& message, const char* detail = nullptr,
                 const std::string& address = "127.0.0.1:4001", const char* name = "Vidi",
                 int millisecond = -1, long long after = -1);

// A message table text with its one conversion replaced by value.
std::string withValue(const char* format, const std::string& value);

// The summary of whole lines as line() makes them.
DaySummary summaryOf(const std::vector<std::string>& lines);

class DayFiles {
public:
    // In a TestFolder named for testName and the running test.
    explicit DayFiles(const std::string& testName);
    const std::string& log() const { return log_; }
    const std::string& index() const { return index_; }

    // Appends whole entries (line and index record each).
    void append(const std::vector<std::string>& lines);
    // Bytes into the log without an index record, and a record alone.
    void appendRaw(const std::string& bytes);
    void appendRecord(std::int64_t offset);
    void removeIndex();
    void writeIndex(const std::string& bytes);
    std::int64_t logSize() const;
    // The folder the files are in, ending in '/'.
    std::string folder() const { return dir_ + "/"; }

private:
    kc::test::TestFolder folder_;
    std::string dir_, log_, index_;
};

}  // namespace kc::kclog::test
