// What the last moments of a run looked like: the keycard system and the
// host note each step here; the lines before the first broken invariant are
// kept and printed with the failure (KC_SIMULATION_TRACE=1 prints them all
// as they come, on the error stream).
#pragma once

#include <string>
#include <vector>

namespace kc::simulation {

void trace(long long atMs, const std::string& line);
// Keeps the latest lines as the failure's trace (the first call only).
void keepTraceOfFailure();
std::vector<std::string> takeTraceOfFailure();
void resetTrace();

}  // namespace kc::simulation
