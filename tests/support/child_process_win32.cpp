#if defined(_WIN32)

#include <windows.h>

#include <fstream>
#include <iterator>

#include "child_process.h"

namespace kc::test {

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

HANDLE launch(const std::string& program, const std::vector<std::string>& args,
              const std::string& outPath, const std::string& errPath) {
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
    if (!ok) return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& outputBase, int timeoutMs) {
    ProcessResult result;
    HANDLE process = launch(program, args, outputBase + ".out", outputBase + ".err");
    if (process == nullptr) return result;
    result.started = true;
    if (WaitForSingleObject(process, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        result.finished = true;
        result.exitCode = static_cast<int>(code);
    } else {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 10000);
    }
    CloseHandle(process);
    result.output = readWholeFile(outputBase + ".out");
    result.errors = readWholeFile(outputBase + ".err");
    return result;
}

BackgroundProcess::~BackgroundProcess() { stop(); }

bool BackgroundProcess::start(const std::string& program, const std::vector<std::string>& args,
                              const std::string& outputFile) {
    process_ = launch(program, args, outputFile, outputFile);
    return process_ != nullptr;
}

bool BackgroundProcess::running() {
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

void BackgroundProcess::stop() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
    process_ = nullptr;
}

Child startChild(const std::string& program, const std::vector<std::string>& args) {
    return reinterpret_cast<Child>(launch(program, args, std::string(), std::string()));
}

int waitChild(Child child) {
    if (child == 0) return -1;
    HANDLE process = reinterpret_cast<HANDLE>(child);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 1;
    int result = GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
    CloseHandle(process);
    return result;
}

}  // namespace kc::test

#endif
