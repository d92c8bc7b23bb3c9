// The English gloss of a logged message, from the module's own table of
// texts (log/messages.h), so every text the module can write has one.
#pragma once

#include <string>

namespace kc::kclog {

// The gloss of a message as logged (code page 1250), or empty when the text
// is not one of the module's. A text with a printf conversion matches by its
// part before the '%'; when the logged text also ends as the table's text
// ends, the value in between is put into the gloss.
std::string englishGloss(const std::string& message);

// The table's name of the text (kSending, ...), or empty.
const char* messageName(const std::string& message);

}  // namespace kc::kclog
