#include "test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "platform/platform.h"
#include "test_paths.h"

namespace kc::test {

namespace fs = std::filesystem;

std::string runningTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    for (char& c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_';
        if (!plain) c = '_';
    }
    return name;
}

TestFolder::TestFolder(const std::string& area, const std::string& name)
    : path_(binaryDirectory() + area + platform::pathSeparator + name) {
    std::error_code ignored;
    fs::remove_all(fs::path(path_), ignored);
    fs::create_directories(fs::path(path_), ignored);
}

TestFolder::~TestFolder() {
    const bool inTest = ::testing::UnitTest::GetInstance()->current_test_info() != nullptr;
    const bool failed = inTest ? ::testing::Test::HasFailure() : !::testing::UnitTest::GetInstance()->Passed();
    if (failed) return;
    std::error_code ignored;
    fs::remove_all(fs::path(path_), ignored);
}

std::string TestFolder::file(const std::string& name) const {
    return path_ + platform::pathSeparator + name;
}

}  // namespace kc::test
