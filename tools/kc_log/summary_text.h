// The --summary output: first the cards to check, then per channel the
// requests by outcome, the link's starts and breaks and its longest time
// down, and the answer times against the waits in force.
#pragma once

#include <string>
#include <vector>

#include "kc_log/day_summary.h"

namespace kc::kclog {

// notes (UTF-8): what the reader found wrong with the files; when there are
// any, the summary says first that the day is incomplete, and how.
// The wait that applies to a request type ("TIMEOUT KR" for a KR*).
const char* timeoutNameFor(const std::string& type);

// What to change when answers came later than the module waits; empty when none did.
std::string answerAdvice(const AnswerTimes& times);

// The answer times per type, as a table in text; empty when nothing was answered.
std::string answerTimesText(const DaySummary& day);

// A notice that two programs share the log; empty when they do not.
std::string programsText(const DaySummary& day);

// The wire trace's request sends beside the log's, one line; empty when no
// trace was read.
std::string wireTraceText(const DaySummary& day);

std::string summaryText(const DaySummary& day, const std::vector<std::string>& notes = {});

}  // namespace kc::kclog
