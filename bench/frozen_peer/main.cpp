// kc_bench_frozen_peer: a keycard peer that freezes, for the bench's
// latency figures of protoIsConnected and protoStop. Native only; a module
// under Wine reaches it over loopback all the same.
//
//   kc_bench_frozen_peer --unreachable --port-file PATH [--duration-s N]
//       Listens on a free loopback port with a backlog of one, fills the
//       backlog with connections of its own and never accepts: the
//       system then drops every further connection attempt unanswered, as
//       a switched-off keycard PC or a dropping firewall does.
//   kc_bench_frozen_peer --stops-reading --port-file PATH [--duration-s N]
//       Accepts every connection with a small receive buffer and small
//       segments, sends LS,
//       answers the module's LS with LA (the link start), reads on for
//       300 ms, then reads nothing more and sends LS records without end.
//       Each LS draws a reply from the module; the replies fill the socket
//       buffers and the module's sends can no longer go out.
//   kc_bench_frozen_peer --closes-at-once --port-file PATH [--duration-s N]
//       Accepts every connection and closes it at once, as a proxy with a
//       dead backend does. At the end prints how many connections came and
//       the most in any one second.
//
// The port number goes to PATH once the peer is ready. Runs until SIGTERM
// or --duration-s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console/command_line.h"

namespace {

constexpr int kReceiveBufferBytes = 4096;
// The segment size the peer announces. Loopback's own is about 64 KiB, and
// the sender's buffer is sized from it (several megabytes); with small
// segments the module's send buffer starts small and fills in a second.
constexpr int kSegmentBytes = 88;
constexpr int kReadOnMs = 300;

volatile std::sig_atomic_t stopSignal = 0;
extern "C" void onSignal(int) { stopSignal = 1; }

int listenOnLoopback(int backlog, bool smallBuffers) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (smallBuffers) {
        // Set before listen, so that accepted connections start with them.
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
        setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &kSegmentBytes, sizeof kSegmentBytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int portOf(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

// A connection attempt to port that completes within waitMs: its socket,
// or -1 (the attempt is dropped).
int connectWithin(int port, int waitMs) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    int result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (result == 0) return fd;
    if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (poll(&p, 1, waitMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
            error == 0) {
            return fd;
        }
    }
    close(fd);
    return -1;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string record(const char* type) {
    return std::string("\x02") + type + "|DA241223|TI120000|\x03";
}

// Reads until the module's LS has come (then answers LA), for at most 5 s.
bool linkStart(int fd) {
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline && !stopSignal) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        char buffer[512];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("\x02LS|") != std::string::npos) return writeAll(fd, record("LA"));
    }
    return false;
}

void readFor(int fd, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) != 1) continue;
        char buffer[4096];
        if (recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
}

void stopReading(int fd) {
    if (writeAll(fd, record("LS")) && linkStart(fd)) {
        readFor(fd, kReadOnMs);
        // From here on nothing is read. Batches of LS, a pause between them
        // so that the module is never short of records to answer.
        std::string batch;
        for (int i = 0; i < 8; ++i) batch += record("LS");
        while (!stopSignal && writeAll(fd, batch)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(fd);
}

bool writePortFile(const std::string& path, int port) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    std::fprintf(file, "%d\n", port);
    return std::fclose(file) == 0;
}

int runUnreachable(const std::string& portFile, std::chrono::steady_clock::time_point end) {
    int listener = listenOnLoopback(1, false);
    if (listener < 0) return 1;
    int port = portOf(listener);
    // The backlog is full once an attempt of our own gets no answer.
    std::vector<int> held;
    for (;;) {
        int fd = connectWithin(port, 200);
        if (fd < 0) break;
        held.push_back(fd);
        if (held.size() > 64) return 1;  // the system answers however full the backlog: no such peer here
    }
    std::printf("listening on 127.0.0.1:%d, backlog full with %zu connections, never accepting\n", port,
                held.size());
    std::fflush(stdout);
    if (!writePortFile(portFile, port)) return 1;
    while (!stopSignal && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

int runStopsReading(const std::string& portFile, std::chrono::steady_clock::time_point end) {
    int listener = listenOnLoopback(16, true);
    if (listener < 0) return 1;
    int port = portOf(listener);
    std::printf("listening on 127.0.0.1:%d, stops reading after the link start\n", port);
    std::fflush(stdout);
    if (!writePortFile(portFile, port)) return 1;
    while (!stopSignal && std::chrono::steady_clock::now() < end) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        int fd = accept(listener, nullptr, nullptr);
        if (fd >= 0) std::thread(stopReading, fd).detach();
    }
    return 0;
}

int runClosesAtOnce(const std::string& portFile, std::chrono::steady_clock::time_point end) {
    int listener = listenOnLoopback(16, false);
    if (listener < 0) return 1;
    int port = portOf(listener);
    std::printf("listening on 127.0.0.1:%d, closing every connection at once\n", port);
    std::fflush(stdout);
    if (!writePortFile(portFile, port)) return 1;
    const auto start = std::chrono::steady_clock::now();
    long long total = 0, mostInASecond = 0, inThisSecond = 0, second = 0;
    while (!stopSignal && std::chrono::steady_clock::now() < end) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        close(fd);
        long long now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        if (now != second) {
            second = now;
            inThisSecond = 0;
        }
        ++total;
        if (++inThisSecond > mostInASecond) mostInASecond = inThisSecond;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("connections %lld in %.0f s, at most %lld in one second\n", total, seconds, mostInASecond);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string portFile;
    long durationSeconds = 3600;
    bool unreachable = false, stopsReading = false, closesAtOnce = false;
    CLI::App app{"A peer that freezes the TCP module: one that never answers connection attempts, "
                 "one that stops reading, or one that closes every connection at once.",
                 "kc_bench_frozen_peer"};
    CLI::Option* unreachableFlag =
        app.add_flag("--unreachable", unreachable, "a listener whose accept queue is full");
    CLI::Option* stopsReadingFlag =
        app.add_flag("--stops-reading", stopsReading, "a listener that accepts and never reads")
            ->excludes(unreachableFlag);
    app.add_flag("--closes-at-once", closesAtOnce, "a listener that accepts and closes at once")
        ->excludes(unreachableFlag)
        ->excludes(stopsReadingFlag);
    app.add_option("--port-file", portFile, "write the port number to PATH")->required();
    app.add_option("--duration-s", durationSeconds, "stop after N seconds (default 3600)")
        ->check(CLI::Range(1, 2000000000));
    int parsed = kc::console::parseOrExit(app, std::vector<std::string>(argv + 1, argv + argc));
    if (parsed >= 0) return parsed;
    if (!unreachable && !stopsReading && !closesAtOnce) {
        std::fputs(kc::console::usageErrorText(app.get_name(),
                                               "--unreachable, --stops-reading or --closes-at-once")
                       .c_str(),
                   stderr);
        return kc::console::kUsageErrorExit;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(durationSeconds);
    if (closesAtOnce) return runClosesAtOnce(portFile, end);
    return unreachable ? runUnreachable(portFile, end) : runStopsReading(portFile, end);
}
