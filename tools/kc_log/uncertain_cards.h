// Requests whose card may exist twice or not at all, and cancellations that
// may have been carried out twice or not at all: the module could not know
// (an answer after a resend, a give-up, a stop before the answer to a sent
// request came). The front desk has each checked at the keycard PC; every
// view of the day names them first.
#pragma once

#include <cstdint>
#include <string>

#include "kc_log/day_summary.h"

namespace kc::kclog {

// The day's count of lines that say a card may have been made, over every channel.
std::int64_t cardsMayBeMade(const DaySummary& day);

// The list as text (UTF-8), one request a line with what to do; a line that
// says there is none when there is none.
std::string cardsToCheckText(const DaySummary& day);

// The same as the report's first section.
std::string cardsToCheckHtml(const DaySummary& day);

}  // namespace kc::kclog
