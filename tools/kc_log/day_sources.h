// Which files one run of kc_log reads: the log named on the command line
// with its index, and the TCP module's log of the same day when there is one.
#pragma once

#include <functional>
#include <vector>

#include "kc_log/day_reader.h"
#include "kc_log/day_summary.h"
#include "kc_log/options.h"

namespace kc::kclog {

// The log's source by its name: the TCP module's files are named
// "<protocol log's base>.kc_comm_tcp.log.YYYYMMDD" (older modules:
// "kc_comm_tcp.log.YYYYMMDD").
Source sourceOf(const std::string& logPath);

// The primary log first; the TCP module's log after it when found.
std::vector<LogFiles> daySources(const Options& options, Notes& notes);

// The summary of those files.
DaySummary summarise(const std::vector<LogFiles>& files, Notes& notes);

// Every entry of the files in the order things happened (the protocol's
// files in their order, each TCP module's line among them), numbered 1, 2, ...
// over the merged day: the TCP module's lines stand after the protocol
// entries their event followed. Holds the TCP module's log (small: repeats
// are summed up) and streams the protocol's.
void readMerged(const std::vector<LogFiles>& files, Notes& notes, const std::function<void(Entry&)>& visit);

// Two files' last entries put together as readMerged would.
std::vector<Entry> mergeTails(const std::vector<Entry>& protocol, const std::vector<Entry>& tcp);

// Keeps the last n entries, a gap of lost entries counting as its entries
// (one that reaches into the last n is kept whole).
void keepLast(std::vector<Entry>& entries, std::size_t n);

// The last entries of a merged day of count entries numbered as readMerged
// numbers them, back from the end: a gap of lost entries takes their
// numbers and has none. count 0: not known, every number 0.
void numberFromTheEnd(std::vector<Entry>& last, std::int64_t count);

// Whether a TCP module line goes before a protocol entry.
bool comesBefore(const Entry& tcp, const Entry& protocol);

}  // namespace kc::kclog
