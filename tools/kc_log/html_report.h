// The day as one self-contained HTML page (no scripts, nothing fetched):
// requests per hour by outcome as an inline SVG chart, the link's up and
// down times along the day, and a table of every failure.
#pragma once

#include <string>
#include <vector>

#include "kc_log/day_summary.h"

namespace kc::kclog {

struct ReportInput {
    std::string title;                 // UTF-8
    std::vector<std::string> sources;  // the files read, UTF-8
    std::vector<std::string> notes;    // what the reader found wrong, UTF-8
};

std::string htmlReport(const DaySummary& day, const ReportInput& input);

// Text made safe for HTML content and attribute values.
std::string htmlEscape(const std::string& utf8);

}  // namespace kc::kclog
