// The width a library file was built for, read from its header, so that a
// host can say in plain words why a library of the other width does not load
// (Windows only reports "bad executable format", error 193).
#pragma once

#include <string>

namespace kc::hostkit {

// 32 or 64 from a Windows DLL's PE header (machine i386 or x86-64) or an ELF
// file's class; 0 when the file cannot be read or is neither.
int libraryWidth(const std::string& path);

// This program's own width: 32 or 64.
constexpr int programWidth() { return static_cast<int>(sizeof(void*) * 8); }

// Empty when the library at path is of this program's width or of no width
// it can tell; otherwise what to tell the user, naming what (for instance
// "the protocol module") and the path.
std::string widthMismatch(const std::string& what, const std::string& path);

}  // namespace kc::hostkit
