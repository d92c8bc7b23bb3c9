// Starting copies of this program and waiting for them all.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace kc::logwriter {

// A child sharing this process's output (see child_process.h); 0 when it
// could not start.
using Child = test::Child;
inline Child startChild(const std::string& program, const std::vector<std::string>& arguments) {
    return test::startChild(program, arguments);
}
// Waits for it to end; true when it exited with 0.
inline bool waitChild(Child child) { return test::waitChild(child) == 0; }

// Starts program once per argument list (sharing this process's output), all
// of them before waiting for any, then waits for every one. Returns how many
// could not be started or did not exit with 0.
int runAll(const std::string& program, const std::vector<std::vector<std::string>>& argumentLists);

}  // namespace kc::logwriter
