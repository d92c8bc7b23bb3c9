// Texts that the simulator's user types (command line, answers file) on their
// way to the wire, where the keycard system's texts are code page 1250.
#pragma once

#include <string>
#include <vector>

namespace kc::sim {

// A UTF-8 text in code page 1250; characters the code page lacks become '?'.
// A text that is not valid UTF-8 is returned unchanged (taken to be code
// page 1250 already, as a Croatian Windows editor saves it).
std::string utf8ToCp1250(const std::string& text);

// The program's arguments (without the program name) in UTF-8. On Windows
// they are taken from the UTF-16 command line, since the narrow argv has been
// through the ANSI code page already and lost what it cannot hold ("Čitač"
// becomes "Citac"); elsewhere argv, which is UTF-8.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace kc::sim
