// Texts that the simulator's user types (command line, answers file) on their
// way to the wire, where the keycard system's texts are code page 1250.
#pragma once

#include <string>
#include <vector>

#include "console/cp1250.h"

namespace kc::sim {

using console::utf8ToCp1250;

// The program's arguments (without the program name) in UTF-8. On Windows
// they are taken from the UTF-16 command line, since the narrow argv has been
// through the ANSI code page already and lost what it cannot hold ("Čitač"
// becomes "Citac"); elsewhere argv, which is UTF-8.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace kc::sim
