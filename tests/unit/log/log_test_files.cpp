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

namespace {
std::string currentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    for (char& c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_';
        if (!plain) c = '_';
    }
    return name;
}
}  // namespace

TestDirectory::TestDirectory() {
    path_ = test::binaryDirectory() + "log_tests" + platform::pathSeparator + currentTestName();
    std::error_code ignored;
    fs::remove_all(fs::path(path_), ignored);
    fs::create_directories(fs::path(path_));
}

TestDirectory::~TestDirectory() {
    if (::testing::Test::HasFailure()) return;  // kept for a look
    std::error_code ignored;
    fs::remove_all(fs::path(path_), ignored);
}

std::string TestDirectory::file(const std::string& name) const {
    return path_ + platform::pathSeparator + name;
}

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
