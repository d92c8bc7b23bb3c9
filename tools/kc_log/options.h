// kc_log's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kc_log/entry_text.h"

namespace kc::kclog {

struct Options {
    std::string log;       // the day's log (the protocol's, or the TCP module's)
    std::string index;     // empty: derived from the log's name
    std::string tcpLog;    // empty: the TCP module's log of the same day beside it
    bool noTcpLog = false;
    Filter filter;
    EntryFormat format;
    std::int64_t tail = -1;   // -1: not asked
    std::int64_t entry = 0;   // 0: not asked
    std::int64_t count = 1;
    bool follow = false;
    bool summary = false;
    std::string report;
    bool help = false, version = false;
};

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the line is good
};

ParsedOptions parseOptions(int argc, const char* const* argv);
std::string usageText();

// The TCP module's log of the same day beside a protocol log, in the order
// to look for them: "Host.log.YYYYMMDD" gives "Host.kc_comm_tcp.log.YYYYMMDD",
// then an older module's "kc_comm_tcp.log.YYYYMMDD". Empty when the name
// carries no date stamp.
std::vector<std::string> tcpLogsBeside(const std::string& logPath);

}  // namespace kc::kclog
