#include "console/os_console.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <errno.h>
#include <unistd.h>
#endif

namespace kc::console {
namespace {
std::atomic<bool> interrupted{false};
std::thread captureReader;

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
}  // namespace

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

// While the output is captured: the real standard output, and the C
// runtime's descriptor of it kept for the release.
std::atomic<HANDLE> realOutput{nullptr};
int savedOutputFd = -1;

}  // namespace

void installInterruptHandler() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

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

namespace {
// The real standard output while it is captured, else 1.
std::atomic<int> realOutput{1};
}  // namespace

bool captureStandardOutput(std::function<void(const std::string& bytes)> onBytes) {
    std::fflush(stdout);
    int pipeEnds[2];
    int saved = dup(1);
    if (saved < 0) return false;
    if (pipe(pipeEnds) != 0) {
        close(saved);
        return false;
    }
    if (dup2(pipeEnds[1], 1) < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        close(saved);
        return false;
    }
    close(pipeEnds[1]);
    realOutput = saved;
    int readEnd = pipeEnds[0];
    startCaptureReader(
        [readEnd](char* buffer, std::size_t size) -> long {
            for (;;) {
                ssize_t got = read(readEnd, buffer, size);
                if (got >= 0 || errno != EINTR) return static_cast<long>(got);
            }
        },
        [readEnd] { close(readEnd); }, std::move(onBytes));
    return true;
}

void releaseStandardOutput() {
    if (!captureReader.joinable()) return;
    std::fflush(stdout);
    int saved = realOutput.load();
    // Closes the pipe's last write end: the reader sees its end.
    dup2(saved, 1);
    captureReader.join();
    realOutput = 1;
    close(saved);
}

void writeText(StandardStream stream, const std::string& utf8) {
    int fd = stream == StandardStream::Output ? realOutput.load() : 2;
    const char* bytes = utf8.data();
    std::size_t count = utf8.size();
    while (count > 0) {
        ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

#endif

}  // namespace kc::console
