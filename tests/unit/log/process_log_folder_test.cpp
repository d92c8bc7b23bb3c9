// Another process of this program holding the day's log beside the
// executable does not reach this one's log writes: they wait for nothing,
// so a test's simulated clock moves only by the module's own pauses.
#include <gtest/gtest.h>

#include <string>

#include "log/event_log.h"
#include "log/log_files.h"
#include "log/log_names.h"
#include "platform/platform.h"
#include "simulated_time.h"
#include "test_paths.h"

namespace {

TEST(ProcessLogFolder, ALogHeldBesideTheExecutableDoesNotDelayThisProcess) {
    const std::string real = kc::platform::defaultSystemCalls().executablePath();
    const std::string stem = kc::log::names::executableStem(real);
    char shared[1024];
    ASSERT_TRUE(kc::log::names::composeDayPath(shared, sizeof shared, kc::log::names::directoryOf(real),
                                               stem + ".log", kc::platform::localTime()));
    const kc::platform::FileOps& system = kc::platform::defaultSystemCalls().files;
    const int held = system.openExclusive(shared, true);
    ASSERT_GE(held, 0) << shared;

    kc::test::SimulatedTime time;
    kc::log::EventLog log;
    log.writeEntry(kc::log::LogInfo, "m");
    system.close(held);

    EXPECT_EQ(time.pausesOf(kc::log::files::kRetryPauseMs), 0u);
    EXPECT_EQ(time.now(), 0);
    EXPECT_NE(log.directory() + kc::platform::pathSeparator, kc::test::binaryDirectory());
}

}  // namespace
