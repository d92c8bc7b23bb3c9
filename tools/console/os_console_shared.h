// What the console's two system files (os_console_win32.cpp,
// os_console_posix.cpp) share: the interrupt flag and the thread that reads
// captured standard output.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace kc::console::detail {

extern std::atomic<bool> interrupted;
extern std::thread captureReader;

#if defined(_WIN32)
// The console's event handler (a BOOL WINAPI (DWORD) routine), for tests.
int __stdcall onConsoleEvent(unsigned long event);
#endif

// Hands each piece that readSome(buffer, size) reads to onBytes, on a thread
// of its own, until it reads nothing more (the last write end is closed);
// then closeReadEnd.
template <typename ReadSome, typename CloseReadEnd>
void startCaptureReader(ReadSome readSome, CloseReadEnd closeReadEnd,
                        std::function<void(const std::string& bytes)> onBytes) {
    captureReader = std::thread([readSome, closeReadEnd, onBytes] {
        char buffer[4096];
        for (long got; (got = readSome(buffer, sizeof buffer)) > 0;) {
            onBytes(std::string(buffer, static_cast<std::size_t>(got)));
        }
        closeReadEnd();
    });
}

}  // namespace kc::console::detail
