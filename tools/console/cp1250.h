// Texts from the protocol module and the keycard system are code page 1250;
// the tools print UTF-8.
#pragma once

#include <string>

namespace kc::console {

// Each byte 0x80-0xFF becomes its UTF-8 character; the five bytes that code
// page 1250 leaves undefined become U+FFFD.
std::string cp1250ToUtf8(const std::string& text);

}  // namespace kc::console
