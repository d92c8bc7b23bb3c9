#include "child_process.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "child_process_calls.h"
#include "platform/platform.h"

namespace kc::test {

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& outputBase, int timeoutMs) {
    ProcessResult result;
    Child child = process::launch(program, args, outputBase + ".out", outputBase + ".err");
    if (child == 0) return result;
    result.started = true;
    int code = -1;
    if (process::waitFor(child, timeoutMs, &code)) {
        result.finished = true;
        result.exitCode = code;
    } else {
        process::kill(child);
        process::waitFor(child, 10000, &code);
    }
    process::release(child);
    result.output = readWholeFile(outputBase + ".out");
    result.errors = readWholeFile(outputBase + ".err");
    return result;
}

BackgroundProcess::~BackgroundProcess() { stop(); }

bool BackgroundProcess::start(const std::string& program, const std::vector<std::string>& args,
                              const std::string& outputFile) {
    child_ = process::launch(program, args, outputFile, outputFile);
    return child_ != 0;
}

bool BackgroundProcess::running() {
    if (child_ == 0) return false;
    int code = 0;
    if (!process::waitFor(child_, 0, &code)) return true;
    process::release(child_);
    child_ = 0;
    return false;
}

void BackgroundProcess::stop() {
    if (child_ == 0) return;
    int code = 0;
    process::askToEnd(child_);
    if (!process::waitFor(child_, 5000, &code)) {
        process::kill(child_);
        process::waitFor(child_, 10000, &code);
    }
    process::release(child_);
    child_ = 0;
}

Child startChild(const std::string& program, const std::vector<std::string>& args) {
    return process::launch(program, args, std::string(), std::string());
}

int waitChild(Child child) {
    if (child == 0) return -1;
    int code = -1;
    const bool ended = process::waitFor(child, -1, &code);
    process::release(child);
    return ended ? code : -1;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int waitForPortFile(const std::string& portFile, BackgroundProcess& program) {
    for (int waited = 0; waited < 60000; waited += 50) {
        int port = std::atoi(readWholeFile(portFile).c_str());
        platform::sleepMs(50);
        if (port > 0 && port == std::atoi(readWholeFile(portFile).c_str())) return port;
        if (!program.running()) break;
    }
    return 0;
}

}  // namespace kc::test
