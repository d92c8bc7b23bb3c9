// kc_simulator: the keycard system simulator as a program. Prints
// "listening on HOST:PORT" as its first line, then the trace, and at the end
// the counters. Runs until SIGINT/SIGTERM (Ctrl-C) or --duration-s passes.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "room_answers.h"
#include "simulator.h"
#include "net/socket.h"
#include "wire_text.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onSignal(int) { stopSignal = 1; }

const char kUsage[] =
    "usage: kc_simulator [options]\n"
    "  --host ADDRESS        loopback address to listen on (default 127.0.0.1)\n"
    "  --listen ADDRESS      address to listen on, also one that is not loopback\n"
    "                        (0.0.0.0: every address of this PC); the simulator has\n"
    "                        no authentication: use it on a test network only\n"
    "  --port N              port to listen on; 0 picks a free one (default 0)\n"
    "  --port-file PATH      write the port number to PATH once listening\n"
    "  --quiet               no trace of the records\n"
    "  --duration-s N        stop after N seconds (default: run until Ctrl-C)\n"
    "answers:\n"
    "  --answer-value TEXT   $2 value of every OK answer (default: card numbers)\n"
    "  --first-card N        first card number of OK answers (default 1)\n"
    "  --error-text TEXT     CT text of error answers\n"
    "  --answers FILE        answers per room from FILE (see its format below)\n"
    "faults (requests counted over all connections from 1):\n"
    "  --delay-ms N          answer every request N ms late\n"
    "  --drop-every N        never answer every Nth request\n"
    "  --error-every N       answer every Nth request with an error\n"
    "  --close-after N       close a connection after answering its Nth request\n"
    "  --reset-after N       reset a connection on its Nth request, unanswered\n"
    "  --le-every N          send LE after answering every Nth request\n"
    "  --link-records        send LD and LR before every answer\n"
    "  --stray-bytes         send unframed text and stray bytes before every answer\n"
    "  --split-records       send every record in three writes\n"
    "  --split-pause-ms N    pause between those writes (default 20)\n"
    "  --accept-pause-ms N   refuse connections for N ms after a connection ends\n"
    "  --silence-every N     request N, 2N, ... begins a stretch of unanswered requests\n"
    "  --silence-length N    that many requests in each stretch\n"
    "  --help                this text\n"
    "answers file, one room a line ('#' starts a comment; '*' is every other room):\n"
    "  ROOM [delay MS] ok [VALUE] | error [TEXT] | silent\n"
    "  101 ok 4711          102 error Kartica je blokirana\n"
    "  103 silent           104 delay 5000 ok           * ok\n"
    "Texts are sent in code page 1250 (typed or saved as UTF-8 or as 1250).\n";

struct Program {
    kc::sim::Options options;
    std::string portFile;
    long durationSeconds = 0;
};

bool parseCount(const char* text, long* out) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 1000000000L) return false;
    *out = value;
    return true;
}

// Fills program from the arguments; exit code in *exitCode when the program
// should end at once (help: 0, bad arguments: 2).
bool readAnswersFile(const std::string& path, kc::sim::Options* options) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "kc_simulator: --answers: cannot open %s\n", path.c_str());
        return false;
    }
    std::string contents;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, n);
    std::fclose(file);
    std::string error;
    if (!kc::sim::parseRoomAnswers(contents, &options->roomAnswers, &error)) {
        std::fprintf(stderr, "kc_simulator: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

bool parseArguments(const std::vector<std::string>& args, Program* program, int* exitCode) {
    kc::sim::Options& o = program->options;
    struct CountOption {
        const char* name;
        int* target;
    };
    const CountOption counts[] = {
        {"--delay-ms", &o.answerDelayMs},     {"--drop-every", &o.dropEvery},
        {"--error-every", &o.errorEvery},     {"--close-after", &o.closeAfter},
        {"--reset-after", &o.resetAfter},     {"--le-every", &o.linkEndEvery},
        {"--split-pause-ms", &o.splitPauseMs}, {"--accept-pause-ms", &o.acceptPauseMs},
        {"--silence-every", &o.silenceEvery}, {"--silence-length", &o.silenceLength},
        {"--port", &o.port},
    };
    const std::size_t argc = args.size();
    for (std::size_t i = 0; i < argc; ++i) {
        std::string name = args[i];
        const char* value = i + 1 < argc ? args[i + 1].c_str() : nullptr;
        bool used = false;
        long number = 0;
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            *exitCode = 0;
            return false;
        } else if (name == "--quiet") {
            o.quiet = true;
        } else if (name == "--link-records") {
            o.linkRecords = true;
        } else if (name == "--stray-bytes") {
            o.strayBytes = true;
        } else if (name == "--split-records") {
            o.splitRecords = true;
        } else if (value == nullptr) {
            std::fprintf(stderr, "kc_simulator: %s: unknown option or missing value\n%s",
                         name.c_str(), kUsage);
            *exitCode = 2;
            return false;
        } else if (name == "--host") {
            o.host = value, o.anyAddress = false, used = true;
        } else if (name == "--listen") {
            o.host = value, o.anyAddress = true, used = true;
        } else if (name == "--answers") {
            if (!readAnswersFile(value, &o)) {
                *exitCode = 2;
                return false;
            }
            used = true;
        } else if (name == "--port-file") {
            program->portFile = value, used = true;
        } else if (name == "--answer-value") {
            o.answerValue = kc::sim::utf8ToCp1250(value), used = true;
        } else if (name == "--error-text") {
            o.errorText = kc::sim::utf8ToCp1250(value), used = true;
        } else if (name == "--duration-s" || name == "--first-card") {
            if (!parseCount(value, &number)) {
                std::fprintf(stderr, "kc_simulator: %s: not a count: %s\n", name.c_str(), value);
                *exitCode = 2;
                return false;
            }
            if (name == "--duration-s") program->durationSeconds = number;
            if (name == "--first-card") o.firstCardNumber = number;
            used = true;
        } else {
            for (const CountOption& option : counts) {
                if (name != option.name) continue;
                if (!parseCount(value, &number) || (option.target == &o.port && number > 65535)) {
                    std::fprintf(stderr, "kc_simulator: %s: not a count: %s\n", name.c_str(),
                                 value);
                    *exitCode = 2;
                    return false;
                }
                *option.target = static_cast<int>(number);
                used = true;
            }
            if (!used) {
                std::fprintf(stderr, "kc_simulator: %s: unknown option\n%s", name.c_str(),
                             kUsage);
                *exitCode = 2;
                return false;
            }
        }
        if (used) ++i;
    }
    return true;
}

bool writePortFile(const std::string& path, int port) {
    std::string partial = path + ".part";
    std::FILE* file = std::fopen(partial.c_str(), "w");
    if (file == nullptr) return false;
    bool written = std::fprintf(file, "%d\n", port) > 0;
    written = std::fclose(file) == 0 && written;
    std::remove(path.c_str());  // rename does not replace a file on Windows
    return written && std::rename(partial.c_str(), path.c_str()) == 0;
}

// Trace lines wait until the first line ("listening on ...") is out.
class TraceOutput {
public:
    void line(const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!open_) {
            held_.push_back(text);
            return;
        }
        std::fprintf(stdout, "%s\n", text.c_str());
        std::fflush(stdout);
    }
    void openWith(const std::string& first) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::fprintf(stdout, "%s\n", first.c_str());
        for (const std::string& text : held_) std::fprintf(stdout, "%s\n", text.c_str());
        held_.clear();
        open_ = true;
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
    bool open_ = false;
    std::vector<std::string> held_;
};

}  // namespace

int main(int argc, char** argv) {
    Program program;
    int exitCode = 0;
    if (!parseArguments(kc::sim::programArguments(argc, argv), &program, &exitCode)) return exitCode;

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    TraceOutput output;
    program.options.traceSink = [&output](const std::string& text) { output.line(text); };
    kc::sim::Simulator simulator(program.options);
    if (!simulator.start()) {
        std::string reason = simulator.startError();
        if (!program.options.anyAddress && reason.find("not a loopback") != std::string::npos) {
            reason += " (--host takes loopback addresses only; --listen takes any)";
        }
        std::fprintf(stderr, "kc_simulator: cannot listen on %s port %d: %s\n",
                     program.options.host.c_str(), program.options.port, reason.c_str());
        return 1;
    }
    if (program.options.anyAddress) {
        kc::net::Endpoint endpoint;
        bool loopback = kc::net::resolve(program.options.host.c_str(), simulator.port(),
                                         &endpoint, 1) == 1 && kc::net::isLoopback(endpoint);
        if (!loopback) {
            std::fprintf(stderr,
                         "kc_simulator: WARNING: listening on %s, not only on this PC: the "
                         "simulator has no authentication, and anyone who reaches this port "
                         "can make it answer key requests. Use it on a test network only.\n",
                         program.options.host.c_str());
            std::fflush(stderr);
        }
    }
    output.openWith("listening on " + program.options.host + ":" +
                    std::to_string(simulator.port()));
    if (!program.portFile.empty() && !writePortFile(program.portFile, simulator.port())) {
        std::fprintf(stderr, "kc_simulator: cannot write %s\n", program.portFile.c_str());
        simulator.stop();
        return 1;
    }

    auto started = std::chrono::steady_clock::now();
    while (stopSignal == 0) {
        if (program.durationSeconds > 0 &&
            std::chrono::steady_clock::now() - started >=
                std::chrono::seconds(program.durationSeconds)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    simulator.stop();
    std::fprintf(stdout, "counters:\n%s\n", kc::sim::formatCounters(simulator.counters()).c_str());
    std::fflush(stdout);
    return 0;
}
