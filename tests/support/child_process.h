// Running the built programs from a test: a program with its arguments, its
// standard output and error written to files, waited for with a time limit.
// Written once over the system's calls of child_process_calls.h: on Windows
// CreateProcess (child_process_win32.cpp), elsewhere fork and exec
// (child_process_posix.cpp); the arguments reach the child as they are,
// quoted for the C runtime's split on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kc::test {

// A started child: its process id, or on Windows its process handle.
using Child = std::intptr_t;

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
#if !defined(_WIN32)
    // The program's process id (0 before start), for a test that changes
    // the running program's limits from outside, as the system would.
    int processId() const { return static_cast<int>(child_); }
#endif

private:
    Child child_ = 0;
};

std::string readWholeFile(const std::string& path);

// The port a program started with "--port-file portFile" writes there once it
// listens (read twice 50 ms apart, so a file caught while being written is
// not taken); 0 when the program ended first or a minute went by (the first
// Windows program of a Wine session starts slowly).
int waitForPortFile(const std::string& portFile, BackgroundProcess& program);

// A child that shares this process's standard output and error, for
// programs that start copies of themselves; 0 when it could not start.
Child startChild(const std::string& program, const std::vector<std::string>& args);
// Waits for it to end without a limit; its exit code, -1 when unknown.
int waitChild(Child child);

}  // namespace kc::test
