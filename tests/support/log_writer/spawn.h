// Starting copies of this program and waiting for them: the one piece of the
// log writer that needs the operating system directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kc::logwriter {

// A child process started and not yet waited for; 0 when it could not start.
using Child = std::intptr_t;
Child startChild(const std::string& program, const std::vector<std::string>& arguments);
// Waits for it to end; true when it exited with 0.
bool waitChild(Child child);

// Starts program once per argument list, all of them before waiting for any,
// then waits for every one. Returns how many could not be started or did not
// exit with 0.
int runAll(const std::string& program, const std::vector<std::vector<std::string>>& argumentLists);

}  // namespace kc::logwriter
