#if !defined(_WIN32)

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process_calls.h"

namespace kc::test::process {

namespace {

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

Child launch(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
             const std::string& errPath) {
    std::vector<std::string> argvText;
    argvText.push_back(program);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid != 0) return pid < 0 ? 0 : static_cast<Child>(pid);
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

bool waitFor(Child child, int timeoutMs, int* exitCode) {
    const pid_t pid = static_cast<pid_t>(child);
    int status = 0;
    if (timeoutMs < 0) {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return false;
        }
        *exitCode = exitCodeOf(status);
        return true;
    }
    for (int waited = 0;; waited += 10) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            *exitCode = exitCodeOf(status);
            return true;
        }
        if (done < 0 || waited >= timeoutMs) return false;
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

void askToEnd(Child child) { ::kill(static_cast<pid_t>(child), SIGTERM); }

void kill(Child child) { ::kill(static_cast<pid_t>(child), SIGKILL); }

void release(Child) {}

}  // namespace kc::test::process

#endif
