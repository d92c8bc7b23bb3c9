// Where the built modules and programs are: beside the running test program.
#pragma once

#include <string>

namespace kc::test {

// The folder of the running executable, with a trailing separator.
std::string binaryDirectory();
// A shared library built into that folder, by its base name: "kc_protocol"
// gives .../kc_protocol.dll on Windows and .../kc_protocol.so elsewhere.
std::string libraryPath(const std::string& baseName);
// A program built into that folder: "kc_simulator" gives .../kc_simulator.exe
// on Windows and .../kc_simulator elsewhere.
std::string programPath(const std::string& baseName);

}  // namespace kc::test
