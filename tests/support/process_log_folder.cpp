#include "process_log_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "log/log_names.h"
#include "test_paths.h"

namespace kc::test {

namespace {

std::string g_executable;
std::string ownExecutablePath() { return g_executable; }

}  // namespace

ProcessLogFolder::ProcessLogFolder() : saved_(platform::systemCalls()) {
    const std::string real = platform::defaultSystemCalls().executablePath();
    folder_ = binaryDirectory() + "process_logs" + platform::pathSeparator +
              std::to_string(platform::processId());
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(folder_), ignored);
    std::filesystem::create_directories(std::filesystem::path(folder_), ignored);
    const std::string program = real.substr(log::names::directoryOf(real).size());
    g_executable = folder_ + program;
    platform::SystemCalls calls = saved_;
    calls.executablePath = &ownExecutablePath;
    platform::setSystemCalls(calls);
}

ProcessLogFolder::~ProcessLogFolder() {
    platform::setSystemCalls(saved_);
    if (!::testing::UnitTest::GetInstance()->Passed()) return;
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(folder_), ignored);
}

}  // namespace kc::test
