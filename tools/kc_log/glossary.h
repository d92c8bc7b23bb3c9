// The rows of the modules' message tables (log/messages.h, and
// modules/tcp/tcp_messages.h for the TCP module's log) that a logged text was
// written from, and the English gloss of a protocol text, so every text the
// module can write has one.
#pragma once

#include <string>

#include "log/messages.h"
#include "tcp/tcp_messages.h"

namespace kc::kclog {

// The protocol table's row of a message as logged (code page 1250), or null
// when the text is not one of the module's; *value: the conversion's value.
const text::MessageText* moduleText(const std::string& message, std::string* value = nullptr);

// The TCP module's row of a message of its log, or null.
const tcp::messages::MessageText* tcpText(const std::string& message);

// The gloss of a message as logged, or empty when the text is not one of the
// module's. A text with a printf conversion matches by its part before the
// '%'; when the logged text also ends as the table's text ends, the value in
// between is put into the gloss.
std::string englishGloss(const std::string& message);

// The table's name of the text (kSending, ...), or empty.
const char* messageName(const std::string& message);

}  // namespace kc::kclog
