#if !defined(_WIN32)

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "child_process.h"

namespace kc::test {

namespace {

int launch(const std::string& program, const std::vector<std::string>& args,
           const std::string& outPath, const std::string& errPath) {
    std::vector<std::string> argvText;
    argvText.push_back(program);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid != 0) return pid < 0 ? -1 : static_cast<int>(pid);
    // The child: only async-signal-safe calls until exec. No output path:
    // the child keeps this process's standard handles.
    if (!outPath.empty()) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = errPath == outPath ? out : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
}

// Waits up to timeoutMs for the child; its exit status, or nothing.
bool waitFor(int pid, int timeoutMs, int* exitCode) {
    for (int waited = 0;; waited += 10) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        if (done < 0 || waited >= timeoutMs) return false;
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& outputBase, int timeoutMs) {
    ProcessResult result;
    int pid = launch(program, args, outputBase + ".out", outputBase + ".err");
    if (pid < 0) return result;
    result.started = true;
    int code = -1;
    if (waitFor(pid, timeoutMs, &code)) {
        result.finished = true;
        result.exitCode = code;
    } else {
        kill(pid, SIGKILL);
        waitFor(pid, 10000, &code);
    }
    result.output = readWholeFile(outputBase + ".out");
    result.errors = readWholeFile(outputBase + ".err");
    return result;
}

BackgroundProcess::~BackgroundProcess() { stop(); }

bool BackgroundProcess::start(const std::string& program, const std::vector<std::string>& args,
                              const std::string& outputFile) {
    pid_ = launch(program, args, outputFile, outputFile);
    return pid_ > 0;
}

bool BackgroundProcess::running() {
    if (pid_ <= 0) return false;
    int code = 0;
    if (waitFor(pid_, 0, &code)) {
        pid_ = -1;
        return false;
    }
    return true;
}

void BackgroundProcess::stop() {
    if (pid_ <= 0) return;
    int code = 0;
    kill(pid_, SIGTERM);
    if (!waitFor(pid_, 5000, &code)) {
        kill(pid_, SIGKILL);
        waitFor(pid_, 10000, &code);
    }
    pid_ = -1;
}

Child startChild(const std::string& program, const std::vector<std::string>& args) {
    int pid = launch(program, args, std::string(), std::string());
    return pid < 0 ? 0 : static_cast<Child>(pid);
}

int waitChild(Child child) {
    if (child <= 0) return -1;
    int status = 0;
    while (waitpid(static_cast<pid_t>(child), &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kc::test

#endif
