// Texts from the protocol module and the keycard system are code page 1250;
// the tools print UTF-8, and texts a tool's user types go the other way.
#pragma once

#include <string>

namespace kc::console {

// Each byte 0x80-0xFF becomes its UTF-8 character; the five bytes that code
// page 1250 leaves undefined become U+FFFD.
std::string cp1250ToUtf8(const std::string& text);

// A UTF-8 text in code page 1250; characters the code page lacks become '?'.
// A text that is not valid UTF-8 is returned unchanged (taken to be code
// page 1250 already, as a Croatian Windows editor saves it).
std::string utf8ToCp1250(const std::string& text);

// Code page 1250 text with its capital letters made small (the accented
// ones too: "BRIŠE" gives "briše"), for matching regardless of case; with
// plainLetters also every accented letter its plain one ("brise").
std::string foldCp1250(const std::string& text, bool plainLetters);

}  // namespace kc::console
