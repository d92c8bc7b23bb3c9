#include <windows.h>

#include <cstdio>

#include "spawn.h"

namespace kc::logwriter {

namespace {
std::string quoted(const std::string& argument) { return "\"" + argument + "\""; }
}  // namespace

int runAll(const std::string& program, const std::vector<std::vector<std::string>>& argumentLists) {
    int failures = 0;
    std::vector<HANDLE> children;
    for (const auto& arguments : argumentLists) {
        std::string commandLine = quoted(program);
        for (const std::string& a : arguments) commandLine += " " + quoted(a);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                            nullptr, &startup, &process)) {
            std::printf("CreateProcess failed: %lu\n", GetLastError());
            ++failures;
            continue;
        }
        CloseHandle(process.hThread);
        children.push_back(process.hProcess);
    }
    for (HANDLE child : children) {
        WaitForSingleObject(child, INFINITE);
        DWORD code = 1;
        if (!GetExitCodeProcess(child, &code) || code != 0) ++failures;
        CloseHandle(child);
    }
    return failures;
}

}  // namespace kc::logwriter
