// Where a host finds the modules it loads: beside its own executable.
#pragma once

#include <string>

namespace kc::hostkit {

// The folder part of path, with its trailing separator; empty when path
// names no folder.
std::string directoryPart(const std::string& path);
// The folder of the running executable, with its trailing separator; empty
// when the platform cannot tell.
std::string executableDirectory();
// The library file name on this platform: "kc_protocol" gives
// kc_protocol.dll on Windows and kc_protocol.so elsewhere.
std::string libraryFileName(const std::string& baseName);
// That library in the executable's folder.
std::string libraryBesideExecutable(const std::string& baseName);

}  // namespace kc::hostkit
