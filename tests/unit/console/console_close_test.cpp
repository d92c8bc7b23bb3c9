// Closing a tool's console window on Windows: the system ends the process
// as soon as the event's handler returns, so the handler must hold that end
// back until the tool has stopped what it ran and written its last lines.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "console/os_console.h"
#include "console/os_console_shared.h"

namespace kc::console {
namespace {

TEST(ConsoleClose, AskForTheStopAndEndOnlyOnceTheCleanupIsDone) {
    installInterruptHandler();
    std::atomic<bool> returned{false};
    std::atomic<int> answer{-1};
    std::thread closing([&] {
        answer = detail::onConsoleEvent(CTRL_CLOSE_EVENT);
        returned = true;
    });
    for (int waited = 0; waited < 10000 && !interruptRequested(); waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(interruptRequested()) << "the close asks the tool to stop";
    // Real time is the point here: the handler is still waiting a while
    // after the request, for the cleanup the tool has not finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned.load()) << "the handler returned before the cleanup was done";
    cleanupFinished();
    closing.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(answer.load(), TRUE);
    detail::interrupted = false;
}

// Ctrl-C only asks; a second one is left to the system, which ends the
// process at once.
TEST(ConsoleClose, CtrlCAsksOnceAndASecondIsTheSystems) {
    installInterruptHandler();
    detail::interrupted = false;
    EXPECT_EQ(detail::onConsoleEvent(CTRL_C_EVENT), TRUE);
    EXPECT_TRUE(interruptRequested());
    EXPECT_EQ(detail::onConsoleEvent(CTRL_C_EVENT), FALSE);
    detail::interrupted = false;
}

}  // namespace
}  // namespace kc::console
#endif
