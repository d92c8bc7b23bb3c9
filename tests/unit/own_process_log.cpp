// Every process of the program keeps the module's default logs in a folder
// of its own while its tests run (see process_log_folder.h).
#include <gtest/gtest.h>

#include <memory>

#include "process_log_folder.h"

namespace {

class OwnProcessLog : public ::testing::Environment {
public:
    void SetUp() override { folder_ = std::make_unique<kc::test::ProcessLogFolder>(); }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<kc::test::ProcessLogFolder> folder_;
};

// Registered before main; gtest owns the environment.
::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new OwnProcessLog);

}  // namespace
