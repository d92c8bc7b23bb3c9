// The system's calls under the child-process runner: child_process_posix.cpp
// gives them through fork and exec, child_process_win32.cpp through
// CreateProcess. child_process.cpp runs, waits for and ends a program once,
// over these.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace kc::test::process {

// Starts program with args (they reach it as they are), its standard input
// the null device and its standard output and error written to outPath and
// errPath (the same path: one file for both); with no outPath the child
// keeps this process's standard handles. 0 when it could not start.
Child launch(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
             const std::string& errPath);
// Waits up to timeoutMs (no limit when negative) for the child to end; true
// with its exit code (128 + the signal's number for one a signal ended, -1
// when the system cannot tell) once it has. After a true only release.
bool waitFor(Child child, int timeoutMs, int* exitCode);
// Asks the child to end (SIGTERM; Windows has no such request for a console
// program, so there it is terminated).
void askToEnd(Child child);
// Ends the child at once.
void kill(Child child);
// Lets go of what the system keeps of the child (nothing on POSIX, where the
// wait that saw its end took it).
void release(Child child);

}  // namespace kc::test::process
