#include "child_process.h"

#include <fstream>
#include <iterator>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

namespace kc::test {

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#if defined(_WIN32)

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
    HANDLE in = inheritableFile("NUL", false);
    HANDLE out = inheritableFile(outPath, true);
    HANDLE err = errPath == outPath ? out : inheritableFile(errPath, true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    std::wstring line = wide(commandLine);
    std::vector<wchar_t> mutableLine(line.begin(), line.end());
    mutableLine.push_back(L'\0');
    BOOL ok = CreateProcessW(wide(program).c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0,
                             nullptr, nullptr, &startup, &info);
    CloseHandle(in);
    CloseHandle(out);
    if (err != out) CloseHandle(err);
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

#else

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
    // The child: only async-signal-safe calls until exec.
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = errPath == outPath ? out : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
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

#endif

}  // namespace kc::test
