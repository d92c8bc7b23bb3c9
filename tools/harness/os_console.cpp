/*
 * Turns a console interrupt into a flag that the rest of the program can poll. The installed
 * handler sets the shared atomic and interruptRequested reads it. Nothing here clears the flag, so
 * a request to stop stays in force until the process ends. The Windows and the signal variants
 * keep the same rule: the first event is absorbed, the next gets the system's default treatment.
 */
#include "harness/os_console.h"

#include <atomic>
#include <csignal>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kc::harness {
namespace {
// Atomic because Windows calls the handler on a thread of its own, while other threads read the
// flag.
std::atomic<bool> interrupted{false};
}

bool interruptRequested() { return interrupted.load(); }

#if defined(_WIN32)

namespace {
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    // exchange returns the old value: the first event reads false and is reported as handled, the
    // next reads true and is passed on.
    if (interrupted.exchange(true)) return FALSE;  // second time: default handling ends us
    return TRUE;
}
}  // namespace

void installInterruptHandler() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void useUtf8Console() { SetConsoleOutputCP(CP_UTF8); }

#else

namespace {
void onSignal(int signal) {
    interrupted.store(true);
    // Restores the default for this signal number alone: after a SIGINT, a first SIGTERM still
    // comes here.
    std::signal(signal, SIG_DFL);  // a second signal ends the process at once
}
}  // namespace

void installInterruptHandler() {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

void useUtf8Console() {}

#endif

}  // namespace kc::harness
