// The console on Windows.
#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <csignal>
#include <cstdio>

#include "console/os_console.h"
#include "console/os_console_shared.h"

namespace kc::console {

using detail::captureReader;
using detail::interrupted;
using detail::startCaptureReader;

namespace {

// Set once the program's cleanup is done (manual reset).
HANDLE cleanupDone = nullptr;

// Longer than the system grants a handler for a close (5 s) or a shutdown
// (20 s): the system's own limit ends the wait, or the process's end.
constexpr DWORD kCleanupWaitMs = 30000;

}  // namespace

namespace detail {
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            if (interrupted.exchange(true)) return FALSE;  // second time: default handling ends us
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The system ends the process as soon as the handler returns,
            // whatever it answers: the stop is asked for and the handler
            // waits here until the program has done its cleanup (the
            // module's stop, its last log lines).
            interrupted.store(true);
            if (cleanupDone != nullptr) WaitForSingleObject(cleanupDone, kCleanupWaitMs);
            return TRUE;
        default:
            return FALSE;
    }
}
}  // namespace detail

namespace {

void writeAll(HANDLE handle, const char* bytes, std::size_t count) {
    while (count > 0) {
        DWORD written = 0;
        DWORD chunk = count > 65536 ? 65536 : static_cast<DWORD>(count);
        if (!WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0) return;
        bytes += written;
        count -= written;
    }
}

// While the output is captured: the real standard output, and the C
// runtime's descriptor of it kept for the release.
std::atomic<HANDLE> realOutput{nullptr};
int savedOutputFd = -1;

}  // namespace

namespace {
std::string toUtf8(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return std::string();
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}
}  // namespace

std::vector<std::string> programArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(toUtf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

void installInterruptHandler() {
    if (cleanupDone == nullptr) cleanupDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(detail::onConsoleEvent, TRUE);
}

void cleanupFinished() {
    if (cleanupDone != nullptr) SetEvent(cleanupDone);
}

bool captureStandardOutput(std::function<void(const std::string& bytes)> onBytes) {
    std::fflush(stdout);
    // A descriptor of our own for the real output: making descriptor 1 the
    // pipe closes the handle it had.
    int saved = _dup(1);
    if (saved < 0) return false;
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
        _close(saved);
        return false;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_BINARY);
    if (fd < 0 || _dup2(fd, 1) != 0) {
        if (fd >= 0) _close(fd); else CloseHandle(writeEnd);
        CloseHandle(readEnd);
        _close(saved);
        return false;
    }
    _close(fd);
    savedOutputFd = saved;
    realOutput = reinterpret_cast<HANDLE>(_get_osfhandle(saved));
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
    startCaptureReader(
        [readEnd](char* buffer, std::size_t size) -> long {
            DWORD got = 0;
            return ReadFile(readEnd, buffer, static_cast<DWORD>(size), &got, nullptr)
                       ? static_cast<long>(got)
                       : -1;
        },
        [readEnd] { CloseHandle(readEnd); }, std::move(onBytes));
    return true;
}

void releaseStandardOutput() {
    if (!captureReader.joinable()) return;
    std::fflush(stdout);
    // Closes the pipe's last write end: the reader sees its end.
    _dup2(savedOutputFd, 1);
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
    captureReader.join();
    realOutput = nullptr;
    _close(savedOutputFd);
    savedOutputFd = -1;
}

void writeText(StandardStream stream, const std::string& utf8) {
    HANDLE captured = realOutput.load();
    HANDLE handle = stream == StandardStream::Output && captured != nullptr
                        ? captured
                        : GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE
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

}  // namespace kc::console

#endif
