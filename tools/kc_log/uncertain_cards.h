// Requests whose card may have been made: the module could not know (a
// give-up, a stop before the answer to a sent request came) and said so in
// the log. The support engineer has these checked at the keycard PC.
#pragma once

#include <cstdint>
#include <string>

#include "kc_log/day_summary.h"

namespace kc::kclog {

// Whether a protocol log line says that a request's card may have been made.
bool saysCardMayBeMade(const std::string& message);

// The day's count over every channel.
std::int64_t cardsMayBeMade(const DaySummary& day);

// The paragraph of the report that names the count (empty when none).
std::string uncertainCardsHtml(const DaySummary& day);

}  // namespace kc::kclog
