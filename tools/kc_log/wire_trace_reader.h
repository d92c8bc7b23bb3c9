// The TCP module's wire trace ("kc_comm_tcp.trace.YYYYMMDD" in the folder of
// the logs) set beside the protocol's log: every request the trace shows
// sent (a KR* or KD record) should have its "Šalje se zahtjev" or "Ponovno
// slanje zahtjeva" line in the log. A send the log has no line for is an
// entry lost from both the log and its index. A wire send is matched to a
// log send within seconds of it by the type and room the line's
// description names, and by time alone when no line names it. The trace is
// streamed a line at a time; what is kept is the log's sends (time, type,
// room), the wire sends of the last seconds no line names yet, and the
// sends not found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kc_log/day_reader.h"
#include "kc_log/day_summary.h"
#include "kc_log/options.h"

namespace kc::kclog {

struct WireRequest {
    int at = 0;        // seconds of the day
    std::string type;  // "KRN", "KD", ...
    std::string room;  // the RN field; empty when the record has none
};

struct TraceReading {
    std::string path;               // empty: no trace read
    std::int64_t requests = 0;      // sends of requests on the wire
    std::int64_t named = 0;         // of them, sends the log has a line for
    std::int64_t missingCount = 0;  // sends the log lacks
    std::vector<WireRequest> missing;  // the first kMostMissingKept of them
    static constexpr std::size_t kMostMissingKept = 1000;
};

// The trace of the day of logPath: its name's YYYYMMDD, or day ("DD.MM.YYYY")
// when the name carries none; empty when neither gives a date.
std::string tracePathFor(const std::string& logPath, const std::string& day);

// The request one trace line shows sent; false for every other line.
bool wireRequestOf(const std::string& line, WireRequest* request);

// Reads the trace beside the protocol's log of files against that log's
// sends. day is the log's "DD.MM.YYYY": a trace named for another day is said
// and not compared. No trace: nothing is said (the trace is off by default).
TraceReading readWireTrace(const std::vector<LogFiles>& files, const std::string& day, Notes& notes);

// Reads the trace of day's date and puts its counts in day.
void placeWireTrace(const std::vector<LogFiles>& files, DaySummary& day, Notes& notes);
// The same as the command line asks: with --no-tcp-log, which leaves out
// every file of the TCP module (its log and its trace), nothing is read.
void placeWireTrace(const Options& o, const std::vector<LogFiles>& files, DaySummary& day, Notes& notes);

}  // namespace kc::kclog
