#include "log_test_files.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "log/event_log.h"
#include "test_paths.h"

namespace kc::logtest {

namespace fs = std::filesystem;

TestDirectory::TestDirectory() : folder_("log_tests") {}

std::string TestDirectory::file(const std::string& name) const { return folder_.file(name); }

void TestDirectory::makeSubdirectory(const std::string& name) const {
    fs::create_directories(fs::path(file(name)));
}

bool fileExists(const std::string& path) {
    log::EventLog::flush();
    std::error_code error;
    return fs::exists(fs::path(path), error);
}

std::string readFile(const std::string& path) {
    log::EventLog::flush();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string daySuffix(const platform::LocalTime& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, ".%04d%02d%02d", t.year, t.month, t.day);
    return buffer;
}

}  // namespace kc::logtest
