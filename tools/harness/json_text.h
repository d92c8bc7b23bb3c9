// JSON string literals for the harness's JSON-lines output.
#pragma once

#include <string>

namespace kc::harness {

// The text as a quoted JSON string: quote, backslash and control characters
// escaped; a byte sequence that is not valid UTF-8 becomes U+FFFD, so every
// line stays valid JSON whatever the input held.
std::string jsonString(const std::string& utf8);
// The same escapes without the quotes, for text lines: no outside text can
// end a line or send a control sequence to the terminal.
std::string escapedText(const std::string& utf8);

}  // namespace kc::harness
