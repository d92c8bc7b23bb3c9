#include "console/os_console.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kc::console {
namespace {
std::atomic<bool> interrupted{false};
}

bool interruptRequested() { return interrupted.load(); }

#if defined(_WIN32)

namespace {

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    if (interrupted.exchange(true)) return FALSE;  // second time: default handling ends us
    return TRUE;
}

void writeAll(HANDLE handle, const char* bytes, std::size_t count) {
    while (count > 0) {
        DWORD written = 0;
        DWORD chunk = count > 65536 ? 65536 : static_cast<DWORD>(count);
        if (!WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0) return;
        bytes += written;
        count -= written;
    }
}

}  // namespace

void installInterruptHandler() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void writeText(StandardStream stream, const std::string& utf8) {
    HANDLE handle = GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE
                                                                  : STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || utf8.empty()) return;
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode)) {
        // A file or a pipe: the bytes as they are, without the C runtime's
        // text mode (no CR added, no code page conversion).
        writeAll(handle, utf8.data(), utf8.size());
        return;
    }
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                     nullptr, 0);
    if (length <= 0) return;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], length);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

#else

namespace {
void onSignal(int signal) {
    interrupted.store(true);
    std::signal(signal, SIG_DFL);  // a second signal ends the process at once
}
}  // namespace

void installInterruptHandler() {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

void writeText(StandardStream stream, const std::string& utf8) {
    std::FILE* file = stream == StandardStream::Output ? stdout : stderr;
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    std::fflush(file);
}

#endif

}  // namespace kc::console
