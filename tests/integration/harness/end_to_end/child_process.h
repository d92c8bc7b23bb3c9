// Running the built programs from a test: a program with its arguments, its
// standard output and error written to files, waited for with a time limit.
// On Windows through CreateProcess, elsewhere through fork and exec.
#pragma once

#include <string>
#include <vector>

namespace kc::test {

struct ProcessResult {
    bool started = false;
    bool finished = false;  // false: still running at the time limit, then killed
    int exitCode = -1;
    std::string output;  // standard output
    std::string errors;  // standard error
};

// Runs program to its end (at most timeoutMs), its output captured in
// outputBase + ".out" and ".err".
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& outputBase, int timeoutMs);

// A program that runs beside the test (the keycard system simulator),
// stopped when the object goes.
class BackgroundProcess {
public:
    BackgroundProcess() = default;
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Standard output and error both go to outputFile.
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::string& outputFile);
    bool running();
    // Ends the program (terminates it when it still runs) and waits for it.
    void stop();

private:
#if defined(_WIN32)
    void* process_ = nullptr;
#else
    int pid_ = -1;
#endif
};

std::string readWholeFile(const std::string& path);

}  // namespace kc::test
