// The --summary output: per channel, the requests by outcome, the link's
// starts and breaks and its longest time down.
#pragma once

#include <string>
#include <vector>

#include "kc_log/day_summary.h"

namespace kc::kclog {

// notes (UTF-8): what the reader found wrong with the files; when there are
// any, the summary says first that the day is incomplete, and how.
std::string summaryText(const DaySummary& day, const std::vector<std::string>& notes = {});

}  // namespace kc::kclog
