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

ProcessLogFolder::ProcessLogFolder()
    : folder_("process_logs", std::to_string(platform::processId())), saved_(platform::systemCalls()) {
    const std::string real = platform::defaultSystemCalls().executablePath();
    const std::string program = real.substr(log::names::directoryOf(real).size());
    g_executable = folder_.path() + program;  // program begins with the separator
    platform::SystemCalls calls = saved_;
    calls.executablePath = &ownExecutablePath;
    platform::setSystemCalls(calls);
}

ProcessLogFolder::~ProcessLogFolder() { platform::setSystemCalls(saved_); }

}  // namespace kc::test
