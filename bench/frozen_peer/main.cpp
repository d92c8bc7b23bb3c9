// kc_bench_frozen_peer: a keycard peer that freezes, for the bench's
// latency figures of protoIsConnected and protoStop, on the socket layer.
// Native only; a module under Wine reaches it over loopback all the same.
//
//   kc_bench_frozen_peer --unreachable --port-file PATH [--duration-s N]
//       Listens on a free loopback port, fills the accept queue with
//       connections of its own and never accepts (the tests' unanswered
//       listener): the system then drops every further connection attempt
//       unanswered, as a switched-off keycard PC or a dropping firewall
//       does.
//   kc_bench_frozen_peer --stops-reading --port-file PATH [--duration-s N]
//       Accepts every connection with the least receive buffer and the
//       least segments, sends LS,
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
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "console/command_line.h"
#include "net/socket.h"
#include "silent_peers.h"

namespace {

using kc::net::Socket;

// What a connection of --stops-reading starts with: the least receive
// buffer (the system rounds 1 up to its own least, about 2 KiB on Linux)
// and the least segments. Loopback's own segments are about 64 KiB, from
// which the sender sizes its buffer (several megabytes). And every segment
// the window takes grows the sender's buffer by some KiB once it has been
// full, as it is under Wine (whose server watches every socket for room);
// the module's replies are a segment each. With the least window its send
// buffer stays at some tens of KiB and fills in about a second
// (bench/README.md has the figures).
constexpr kc::net::ReceiveLimits kLeastReceiving{1, 88};
constexpr int kReadOnMs = 300;
// How long one send may wait before the run's end is looked at again.
constexpr int kSendSliceMs = 100;

volatile std::sig_atomic_t stopSignal = 0;
extern "C" void onSignal(int) { stopSignal = 1; }

// A listener on a free loopback port: its socket and *port, or kNoSocket.
Socket listenOnLoopback(int backlog, const kc::net::ReceiveLimits& limits, int* port) {
    kc::net::Endpoint endpoint;
    if (kc::net::resolve("127.0.0.1", 0, &endpoint, 1) != 1) return kc::net::kNoSocket;
    Socket listener = kc::net::listenOn(endpoint, backlog, limits);
    if (listener == kc::net::kNoSocket) return kc::net::kNoSocket;
    if (!kc::net::localEndpoint(listener, &endpoint)) {
        kc::net::closeSocket(listener, kc::net::CloseMode::Abortive);
        return kc::net::kNoSocket;
    }
    *port = kc::net::portOf(endpoint);
    return listener;
}

// Sends every byte, resuming where a send that ran out of time stopped,
// until the module has taken them all (true), the connection fails or the
// run ends.
bool sendWhole(Socket socket, const std::string& bytes) {
    const int count = static_cast<int>(bytes.size());
    int done = 0;
    while (!stopSignal) {
        int error = 0;
        done += kc::net::sendWithin(socket, bytes.data() + done, count - done, kSendSliceMs, &error);
        if (done == count) return true;
        if (error != kc::net::timedOutError()) return false;
    }
    return false;
}

std::string record(const char* type) {
    return std::string("\x02") + type + "|DA241223|TI120000|\x03";
}

// Reads until the module's LS has come (then answers LA), for at most 5 s.
bool linkStart(Socket socket) {
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline && !stopSignal) {
        char buffer[512];
        int n = kc::net::receive(socket, buffer, sizeof buffer, 50);
        if (n < 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find("\x02LS|") != std::string::npos) return sendWhole(socket, record("LA"));
    }
    return false;
}

void readFor(Socket socket, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        char buffer[4096];
        if (kc::net::receive(socket, buffer, sizeof buffer, 10) < 0) return;
    }
}

void stopReading(Socket socket) {
    if (sendWhole(socket, record("LS")) && linkStart(socket)) {
        readFor(socket, kReadOnMs);
        // From here on nothing is read. Batches of LS, a pause between them
        // so that the module is never short of records to answer.
        std::string batch;
        for (int i = 0; i < 8; ++i) batch += record("LS");
        while (sendWhole(socket, batch)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kc::net::closeSocket(socket, kc::net::CloseMode::Abortive);
}

bool writePortFile(const std::string& path, int port) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    std::fprintf(file, "%d\n", port);
    return std::fclose(file) == 0;
}

int runUnreachable(const std::string& portFile, std::chrono::steady_clock::time_point end) {
    kc::test::UnansweredListener listener;
    // A system that answers however full the backlog is has no such peer.
    if (!listener.ready()) return 1;
    std::printf("listening on 127.0.0.1:%d, backlog full, never accepting\n", listener.port());
    std::fflush(stdout);
    if (!writePortFile(portFile, listener.port())) return 1;
    while (!stopSignal && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

int runStopsReading(const std::string& portFile, std::chrono::steady_clock::time_point end) {
    int port = 0;
    Socket listener = listenOnLoopback(16, kLeastReceiving, &port);
    if (listener == kc::net::kNoSocket) return 1;
    std::printf("listening on 127.0.0.1:%d, stops reading after the link start\n", port);
    std::fflush(stdout);
    if (!writePortFile(portFile, port)) return 1;
    while (!stopSignal && std::chrono::steady_clock::now() < end) {
        Socket socket = kc::net::acceptFrom(listener, 100, nullptr);
        if (socket != kc::net::kNoSocket) std::thread(stopReading, socket).detach();
    }
    return 0;
}

int runClosesAtOnce(const std::string& portFile, std::chrono::steady_clock::time_point end) {
    int port = 0;
    Socket listener = listenOnLoopback(16, kc::net::ReceiveLimits{}, &port);
    if (listener == kc::net::kNoSocket) return 1;
    std::printf("listening on 127.0.0.1:%d, closing every connection at once\n", port);
    std::fflush(stdout);
    if (!writePortFile(portFile, port)) return 1;
    const auto start = std::chrono::steady_clock::now();
    long long total = 0, mostInASecond = 0, inThisSecond = 0, second = 0;
    while (!stopSignal && std::chrono::steady_clock::now() < end) {
        Socket socket = kc::net::acceptFrom(listener, 100, nullptr);
        if (socket == kc::net::kNoSocket) continue;
        kc::net::closeSocket(socket, kc::net::CloseMode::Orderly);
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
    if (!kc::net::startNetworking()) return 1;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(durationSeconds);
    if (closesAtOnce) return runClosesAtOnce(portFile, end);
    return unreachable ? runUnreachable(portFile, end) : runStopsReading(portFile, end);
}
