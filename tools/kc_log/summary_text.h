// The --summary output: per channel, the requests by outcome, the link's
// starts and breaks and its longest time down.
#pragma once

#include <string>

#include "kc_log/day_summary.h"

namespace kc::kclog {

std::string summaryText(const DaySummary& day);

}  // namespace kc::kclog
