// The console on POSIX.
#if !defined(_WIN32)

#include <errno.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "console/os_console.h"
#include "console/os_console_shared.h"

namespace kc::console {

using detail::captureReader;
using detail::interrupted;
using detail::startCaptureReader;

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

// A signal's handler holds nothing back here.
void cleanupFinished() {}

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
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

}  // namespace kc::console

#endif
