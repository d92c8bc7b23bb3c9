#include "day_files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kc_log/log_entry.h"
#include "log/log_line.h"
#include "test_paths.h"

namespace kc::kclog::test {

// By the writer's own definition of the line, so the tests read what the
// module writes.
std::string line(int s, int level, const std::string& message, const char* detail, const std::string& address,
                 const char* name, int millisecond, long long after) {
    kc::log::LineStamp stamp;
    stamp.time = kc::platform::LocalTime{2026, 12, 23, s / 3600, s / 60 % 60, s % 60};
    stamp.millisecond = millisecond;
    stamp.after = after;
    char buffer[16384];
    std::size_t n = kc::log::formatLogLine(buffer, sizeof buffer, name, address.c_str(), stamp, level,
                                           message.c_str(), detail);
    return std::string(buffer, n);
}

std::string withValue(const char* format, const std::string& value) {
    std::string f = format;
    std::size_t p = f.find('%');
    std::size_t end = f.find_first_not_of("lh", p + 1) + 1;
    return f.substr(0, p) + value + f.substr(end);
}

DaySummary summaryOf(const std::vector<std::string>& lines) {
    SummaryBuilder b;
    for (const std::string& l : lines) b.add(parseLine(l.substr(0, l.size() - 2)));
    return b.finish();
}

// The running test's name too: ctest runs every test in a process of its
// own, side by side, and two tests may use the same day.
DayFiles::DayFiles(const std::string& testName)
    : folder_("kc_log_days", testName + "_" + kc::test::runningTestName()), dir_(folder_.path()) {
    log_ = dir_ + "/Host.log.20261223";
    index_ = dir_ + "/Host.ndx.20261223";
    std::ofstream(log_, std::ios::binary);
    std::ofstream(index_, std::ios::binary);
}

std::int64_t DayFiles::logSize() const {
    std::error_code e;
    auto size = std::filesystem::file_size(log_, e);
    return e ? 0 : static_cast<std::int64_t>(size);
}

void DayFiles::appendRaw(const std::string& bytes) {
    std::ofstream(log_, std::ios::binary | std::ios::app) << bytes;
}

void DayFiles::appendRecord(std::int64_t offset) {
    char record[16];
    std::snprintf(record, sizeof record, "%010lld\r\n", static_cast<long long>(offset));
    std::ofstream(index_, std::ios::binary | std::ios::app) << record;
}

void DayFiles::append(const std::vector<std::string>& lines) {
    std::string logBytes, indexBytes;
    std::int64_t offset = logSize();
    for (const std::string& l : lines) {
        char record[16];
        std::snprintf(record, sizeof record, "%010lld\r\n", static_cast<long long>(offset));
        indexBytes += record;
        logBytes += l;
        offset += static_cast<std::int64_t>(l.size());
    }
    std::ofstream(log_, std::ios::binary | std::ios::app) << logBytes;
    std::ofstream(index_, std::ios::binary | std::ios::app) << indexBytes;
}

void DayFiles::removeIndex() { std::filesystem::remove(index_); }

void DayFiles::writeIndex(const std::string& bytes) {
    std::ofstream(index_, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace kc::kclog::test
