// Which files one run of kc_log reads: the log named on the command line
// with its index, and the TCP module's log of the same day when there is one.
#pragma once

#include <vector>

#include "kc_log/day_reader.h"
#include "kc_log/day_summary.h"
#include "kc_log/options.h"

namespace kc::kclog {

// The log's source by its name: the TCP module's files begin "kc_comm_tcp.".
Source sourceOf(const std::string& logPath);

// The primary log first; the TCP module's log after it when found.
std::vector<LogFiles> daySources(const Options& options, Notes& notes);

// The summary of those files.
DaySummary summarise(const std::vector<LogFiles>& files, Notes& notes);

}  // namespace kc::kclog
