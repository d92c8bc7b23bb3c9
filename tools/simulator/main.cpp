// kc_simulator: the keycard system simulator as a program. Prints
// "listening on HOST:PORT" as its first line, then the trace, and at the end
// the counters. Runs until SIGINT/SIGTERM (Ctrl-C) or --duration-s passes.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/command_line.h"
#include "room_answers.h"
#include "simulator.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "wire_text.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onSignal(int) { stopSignal = 1; }

const char kFooter[] =
    "Faults count the requests over all connections from 1.\n"
    "Answers file (--answers), one room a line; '#' starts a comment; the first line that fits wins:\n"
    "  ROOM[/TYPE] [delay MS] [ignore-first] [stray-stx] ANSWER [resend ANSWER]\n"
    "  ANSWER: ok [VALUE] | error [TEXT] | silent\n"
    "  ROOM      the request's RN value, exactly; '*' is every room no other line names\n"
    "  /TYPE     only requests of this type: KRN, KRD, KRO or KD\n"
    "  delay MS  answer MS milliseconds late\n"
    "  ignore-first  no answer to the first send of a record (the module sends it again)\n"
    "  stray-stx     a lone STX after every answer (a torn record)\n"
    "  resend ANSWER the answer to a send of the same record again\n"
    "  ok VALUE  the $2 value (default: card numbers); error TEXT the CT text ('resend' ends it)\n"
    "  101 ok 4711          102 error Kartica je blokirana     103 silent\n"
    "  104 delay 5000 ok    105/KD ignore-first ok             * ok\n"
    "Rooms no line names (and no '*' line) are answered as the options say.\n"
    "Texts are sent in code page 1250 (typed or saved as UTF-8 or as 1250).";

struct Program {
    kc::sim::Options options;
    std::string portFile;
    long durationSeconds = 0;
};

bool readAnswersFile(const std::string& path, kc::sim::Options* options) {
    std::FILE* file = kc::platform::openFile(path.c_str(), "rb");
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

// The options, defined once for parsing and for --help.
void define(CLI::App& app, Program& program, std::string& listen, std::string& answersFile) {
    kc::sim::Options& o = program.options;
    const auto count = CLI::Range(0, 1000000000);
    app.footer(kFooter);
    app.add_option("--host", o.host, "loopback address to listen on (default 127.0.0.1)")
        ->type_name("ADDRESS");
    app.add_option("--listen", listen,
                   "address to listen on, also one that is not loopback (0.0.0.0: every address "
                   "of this PC); the simulator has no authentication: use it on a test network "
                   "only")
        ->type_name("ADDRESS");
    app.add_option("--port", o.port, "port to listen on; 0 picks a free one (default 0)")
        ->type_name("N")
        ->check(CLI::Range(0, 65535));
    app.add_option("--port-file", program.portFile, "write the port number to PATH once listening")
        ->type_name("PATH");
    app.add_flag("--quiet", o.quiet, "no trace of the records");
    app.add_option("--duration-s", program.durationSeconds,
                   "stop after N seconds (default: run until Ctrl-C)")
        ->type_name("N")
        ->check(count);

    const char* answers = "Answers";
    app.add_option("--answer-value", o.answerValue,
                   "$2 value of every OK answer (default: card numbers)")
        ->type_name("TEXT")
        ->group(answers);
    app.add_option("--first-card", o.firstCardNumber, "first card number of OK answers (default 1)")
        ->type_name("N")
        ->check(count)
        ->group(answers);
    app.add_option("--error-text", o.errorText, "CT text of error answers")
        ->type_name("TEXT")
        ->group(answers);
    app.add_option("--answers", answersFile, "answers per room from FILE (see its format below)")
        ->type_name("FILE")
        ->group(answers);

    struct Fault {
        const char* name;
        int* target;
        const char* help;
    };
    const Fault counts[] = {
        {"--delay-ms", &o.answerDelayMs, "answer every request N ms late"},
        {"--drop-every", &o.dropEvery, "never answer every Nth request"},
        {"--error-every", &o.errorEvery, "answer every Nth request with an error"},
        {"--close-after", &o.closeAfter, "close a connection after answering its Nth request"},
        {"--reset-after", &o.resetAfter, "reset a connection on its Nth request, unanswered"},
        {"--le-every", &o.linkEndEvery, "send LE after answering every Nth request"},
        {"--split-pause-ms", &o.splitPauseMs, "pause between the writes of a split record (default 20)"},
        {"--accept-pause-ms", &o.acceptPauseMs, "refuse connections for N ms after a connection ends"},
        {"--silence-every", &o.silenceEvery,
         "request N, 2N, ... begins a stretch of unanswered requests"},
        {"--silence-length", &o.silenceLength, "that many requests in each stretch"},
        {"--double-answer-every", &o.doubleAnswerEvery,
         "answer every Nth request with its KA twice, in one write"},
        {"--stx-burst", &o.stxBurstBytes, "send N STX bytes before every answer"},
        {"--torn-answer-every", &o.tornAnswerEvery,
         "send the KA of every Nth request torn: its first half, no ETX"},
        {"--torn-la-connections", &o.tornLaConnections,
         "cut short the LA of the link start on the first N connections"},
    };
    const char* faults = "Faults";
    for (const Fault& fault : counts) {
        app.add_option(fault.name, *fault.target, fault.help)->type_name("N")->check(count)->group(faults);
    }
    app.add_flag("--link-records", o.linkRecords, "send LD and LR before every answer")->group(faults);
    app.add_flag("--stray-bytes", o.strayBytes,
                 "send unframed text and stray bytes before every answer")
        ->group(faults);
    app.add_flag("--split-records", o.splitRecords, "send every record in three writes")
        ->group(faults);
    app.add_option("--answer-with-la", o.answerWithLa,
                   "send with every LA, in the same write, a KA with this $2 value for no request")
        ->type_name("VALUE")
        ->group(faults);
}

// Fills program from the arguments; false with the exit code in *exitCode
// when the program should end at once (help: 0, bad arguments: 2).
bool parseArguments(const std::vector<std::string>& args, Program* program, int* exitCode) {
    CLI::App app{"The keycard system simulator: the peer at the far end of the link.", "kc_simulator"};
    std::string listen, answersFile;
    define(app, *program, listen, answersFile);
    int parsed = kc::console::parseOrExit(app, args);
    if (parsed >= 0) {
        *exitCode = parsed;
        return false;
    }
    kc::sim::Options& o = program->options;
    if (!listen.empty()) {
        o.host = listen;
        o.anyAddress = true;
    }
    o.answerValue = kc::sim::utf8ToCp1250(o.answerValue);
    o.errorText = kc::sim::utf8ToCp1250(o.errorText);
    if (!answersFile.empty() && !readAnswersFile(answersFile, &o)) {
        *exitCode = kc::console::kUsageErrorExit;
        return false;
    }
    return true;
}

bool writePortFile(const std::string& path, int port) {
    std::string partial = path + ".part";
    std::FILE* file = kc::platform::openFile(partial.c_str(), "w");
    if (file == nullptr) return false;
    bool written = std::fprintf(file, "%d\n", port) > 0;
    written = std::fclose(file) == 0 && written;
    return written && kc::platform::replaceFile(partial.c_str(), path.c_str());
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
