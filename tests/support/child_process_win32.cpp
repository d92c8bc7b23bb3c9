#if defined(_WIN32)

#include <windows.h>

#include <string>
#include <vector>

#include "child_process_calls.h"

namespace kc::test::process {

namespace {

// One argument as the C runtime splits a command line: quotes around it, a
// quote escaped with a backslash, and backslashes doubled before a quote.
std::string quoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// Paths and arguments are UTF-8, as the module's own are; the system takes
// them in UTF-16, so that a folder named with letters outside the ANSI code
// page is reached too.
std::wstring wide(const std::string& utf8) {
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &text[0], length);
    text.resize(static_cast<std::size_t>(length - 1));
    return text;
}

HANDLE inheritableFile(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    return CreateFileW(wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Child launch(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
             const std::string& errPath) {
    std::string commandLine = quoteArgument(program);
    for (const std::string& arg : args) commandLine += " " + quoteArgument(arg);
    // No output path: the child keeps this process's standard handles.
    const bool redirect = !outPath.empty();
    HANDLE in = redirect ? inheritableFile("NUL", false) : nullptr;
    HANDLE out = redirect ? inheritableFile(outPath, true) : nullptr;
    HANDLE err = !redirect || errPath == outPath ? out : inheritableFile(errPath, true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (redirect) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
    }
    PROCESS_INFORMATION info{};
    std::wstring line = wide(commandLine);
    std::vector<wchar_t> mutableLine(line.begin(), line.end());
    mutableLine.push_back(L'\0');
    BOOL ok = CreateProcessW(wide(program).c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0,
                             nullptr, nullptr, &startup, &info);
    if (redirect) {
        CloseHandle(in);
        CloseHandle(out);
        if (err != out) CloseHandle(err);
    }
    if (!ok) return 0;
    CloseHandle(info.hThread);
    return reinterpret_cast<Child>(info.hProcess);
}

bool waitFor(Child child, int timeoutMs, int* exitCode) {
    HANDLE process = reinterpret_cast<HANDLE>(child);
    if (WaitForSingleObject(process, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        return false;
    }
    DWORD code = 0;
    *exitCode = GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
    return true;
}

void askToEnd(Child child) { kill(child); }

void kill(Child child) { TerminateProcess(reinterpret_cast<HANDLE>(child), 1); }

void release(Child child) { CloseHandle(reinterpret_cast<HANDLE>(child)); }

}  // namespace kc::test::process

#endif
