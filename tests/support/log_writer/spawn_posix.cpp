#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "spawn.h"

namespace kc::logwriter {

int runAll(const std::string& program, const std::vector<std::vector<std::string>>& argumentLists) {
    int failures = 0;
    std::vector<pid_t> children;
    for (const auto& arguments : argumentLists) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        if (pid < 0) {
            std::perror("fork");
            ++failures;
            continue;
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    return failures;
}

}  // namespace kc::logwriter
