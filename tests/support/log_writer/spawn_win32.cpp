#include <windows.h>

#include <cstdio>

#include "spawn.h"

namespace kc::logwriter {

namespace {
std::string quoted(const std::string& argument) { return "\"" + argument + "\""; }
}  // namespace

Child startChild(const std::string& program, const std::vector<std::string>& arguments) {
    std::string commandLine = quoted(program);
    for (const std::string& a : arguments) commandLine += " " + quoted(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        std::printf("CreateProcess failed: %lu\n", GetLastError());
        return 0;
    }
    CloseHandle(process.hThread);
    return reinterpret_cast<Child>(process.hProcess);
}

bool waitChild(Child child) {
    if (child == 0) return false;
    HANDLE process = reinterpret_cast<HANDLE>(child);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 1;
    bool ok = GetExitCodeProcess(process, &code) && code == 0;
    CloseHandle(process);
    return ok;
}

}  // namespace kc::logwriter
