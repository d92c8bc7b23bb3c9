// Day files for the reader's tests: a log and its index written as the
// module writes them, in a folder of the test's own, with ways to damage
// them as the field does (a torn write, a lost index record, a stray line).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kc::kclog::test {

// "Vidi\t127.0.0.1:4001\t23.12.2026\tHH:MM:SS\tlevel\tmessage[\tdetail]\r\n"
std::string line(int secondsOfDay, int level, const std::string& message, const char* detail = nullptr,
                 const std::string& address = "127.0.0.1:4001");

class DayFiles {
public:
    explicit DayFiles(const std::string& testName);
    ~DayFiles();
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

private:
    std::string dir_, log_, index_;
};

}  // namespace kc::kclog::test
