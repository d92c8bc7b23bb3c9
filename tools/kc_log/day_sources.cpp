#include "kc_log/day_sources.h"

#include "kc_log/held_file.h"

namespace kc::kclog {

Source sourceOf(const std::string& logPath) {
    std::size_t slash = logPath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? logPath : logPath.substr(slash + 1);
    return name.rfind("kc_comm_tcp.", 0) == 0 ? Source::Tcp : Source::Protocol;
}

std::vector<LogFiles> daySources(const Options& o, Notes& notes) {
    std::vector<LogFiles> files;
    LogFiles primary{o.log, o.index.empty() ? indexPathFor(o.log) : o.index, sourceOf(o.log)};
    files.push_back(primary);
    if (o.noTcpLog || primary.source == Source::Tcp) return files;
    std::string tcp = o.tcpLog.empty() ? tcpLogBeside(o.log) : o.tcpLog;
    if (tcp.empty()) return files;
    if (!fileExists(tcp)) {
        if (!o.tcpLog.empty()) notes.add("no TCP module log " + tcp);
        return files;
    }
    files.push_back({tcp, indexPathFor(tcp), Source::Tcp});
    return files;
}

DaySummary summarise(const std::vector<LogFiles>& files, Notes& notes) {
    SummaryBuilder builder;
    for (const LogFiles& f : files) readAll(f, notes, [&](Entry& e) { builder.add(e); });
    return builder.finish();
}

}  // namespace kc::kclog
