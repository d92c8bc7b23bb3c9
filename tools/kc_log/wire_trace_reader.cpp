#include "kc_log/wire_trace_reader.h"

#include <cstdio>
#include <deque>
#include <filesystem>
#include <system_error>

#include "log/messages.h"
#include "platform/platform.h"

namespace kc::kclog {

namespace {
constexpr char kTraceName[] = "kc_comm_tcp.trace.";
// The log's line is written just before the record goes out, by the same
// clock; the trace's line just after. Seconds apart at the most.
constexpr int kSameSendSeconds = 2;

bool isDate(const std::string& s) {
    if (s.size() != 8) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// "DD.MM.YYYY" as YYYYMMDD; empty when it is not a date.
std::string compactDate(const std::string& day) {
    if (day.size() != 10 || day[2] != '.' || day[5] != '.') return "";
    std::string d = day.substr(6, 4) + day.substr(3, 2) + day.substr(0, 2);
    return isDate(d) ? d : "";
}

// A send line of the log and what its description says of the request: the
// type when it names one first ("KRN room 101, 1 key"), the room when it
// says "room N". A host whose description says neither leaves both empty.
struct LogSend {
    int at = 0;
    std::string type;
    std::string room;
    bool taken = false;  // matched to a send on the wire
};

LogSend logSendOf(int at, const std::string& description) {
    LogSend send;
    send.at = at;
    std::size_t end = description.find_first_of(" ,;\t");
    std::string first = description.substr(0, end);
    if (first == "KD" || (first.size() == 3 && first.compare(0, 2, "KR") == 0)) send.type = first;
    constexpr char kRoom[] = "room ";
    std::size_t room = description.find(kRoom);
    if (room != std::string::npos && (room == 0 || description[room - 1] == ' ')) {
        std::size_t from = room + sizeof kRoom - 1;
        send.room = description.substr(from, description.find_first_of(" ,;\t", from) - from);
    }
    return send;
}

// Whether a log send's line names this wire send's request: it names a
// type or a room, and what it names is the record's.
bool names(const LogSend& log, const WireRequest& wire) {
    if (log.type.empty() && log.room.empty()) return false;
    return (log.type.empty() || log.type == wire.type) && (log.room.empty() || log.room == wire.room);
}

std::string clockWithRoom(const WireRequest& r) {
    return clockText(r.at) + " " + r.type + (r.room.empty() ? " (no room)" : " room " + r.room);
}
}  // namespace

std::string tracePathFor(const std::string& logPath, const std::string& day) {
    std::size_t slash = logPath.find_last_of("/\\");
    std::string folder = slash == std::string::npos ? "" : logPath.substr(0, slash + 1);
    std::size_t dot = logPath.find_last_of('.');
    std::string date = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : logPath.substr(dot + 1);
    if (!isDate(date)) date = compactDate(day);
    if (date.empty()) return "";
    return folder + kTraceName + date;
}

bool wireRequestOf(const std::string& line, WireRequest* request) {
    // HH:MM:SS.mmm <TAB> send <TAB> bytes
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos || line.compare(tab, 6, "\tsend\t") != 0) return false;
    int at = parseClock(line.substr(0, tab < 8 ? tab : 8));
    if (at < 0) return false;
    std::string bytes = line.substr(tab + 6);
    std::size_t start = bytes.find("<STX>");
    if (start == std::string::npos) return false;
    std::string record = bytes.substr(start + 5);
    std::size_t end = record.find("<ETX>");
    if (end != std::string::npos) record.resize(end);
    std::size_t bar = record.find('|');
    std::string type = record.substr(0, bar);
    bool kr = type.size() == 3 && type.compare(0, 2, "KR") == 0;
    if (!kr && type != "KD") return false;
    request->at = at;
    request->type = type;
    request->room.clear();
    std::size_t rn = record.find("|RN");
    if (rn != std::string::npos) {
        std::size_t from = rn + 3;
        request->room = record.substr(from, record.find('|', from) - from);
    }
    return true;
}

// The protocol logs of other programs of the same day in the trace's
// folder (at most a few names): the trace carries no program column, so
// their sends are in it too, and would read as entries this log lost.
static std::vector<std::string> otherProgramsLogs(const std::string& logPath, const std::string& date) {
    namespace fs = std::filesystem;
    std::vector<std::string> others;
    const fs::path log = fs::u8path(logPath);
    const std::string own = log.filename().u8string();
    const std::string suffix = ".log." + date;
    const fs::path folder = log.has_parent_path() ? log.parent_path() : fs::path(".");
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().u8string();
        if (name == own || name.size() <= suffix.size()) continue;
        if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        // The TCP module's logs, of this version and of earlier ones.
        if (name.find(".kc_comm_tcp.") != std::string::npos || name.rfind("kc_comm_tcp.", 0) == 0) continue;
        others.push_back(name);
        if (others.size() >= 4) break;
    }
    return others;
}

TraceReading readWireTrace(const std::vector<LogFiles>& files, const std::string& day, Notes& notes) {
    TraceReading reading;
    const LogFiles* protocol = nullptr;
    for (const LogFiles& f : files) {
        if (f.source == Source::Protocol && protocol == nullptr) protocol = &f;
    }
    if (protocol == nullptr) return reading;
    const std::string path = tracePathFor(protocol->log, day);
    if (path.empty()) return reading;
    std::FILE* file = platform::openFile(path.c_str(), "rb");
    if (file == nullptr) return reading;
    const std::string dayDate = compactDate(day);
    const std::string traceDate = path.substr(path.size() - 8);
    if (!dayDate.empty() && traceDate != dayDate) {
        std::fclose(file);
        notes.add("the wire trace " + path + " is of another day than the log (" + day +
                  "): its requests are not compared with the log's");
        return reading;
    }
    const std::vector<std::string> others = otherProgramsLogs(protocol->log, traceDate);
    if (!others.empty()) {
        std::fclose(file);
        std::string names;
        for (const std::string& n : others) names += (names.empty() ? "" : ", ") + n;
        notes.add("the wire trace " + path + " holds the sends of every program that logs in its folder (" +
                  names + " as well): its requests are not compared with this log's");
        return reading;
    }
    reading.path = path;

    // The log's sends, in time order: the one list held (a request's time,
    // type and room).
    std::vector<LogSend> sends;
    Notes quiet;
    readAll(*protocol, quiet, [&](Entry& e) {
        if (e.garbled) return;
        if (e.message == text::kSending.c_str() || e.message == text::kResending.c_str()) {
            sends.push_back(logSendOf(e.secondsOfDay(), e.detail));
        }
    });
    // Each wire send takes the earliest log send within the seconds apart
    // whose line names that request (type and room), so of several sends in
    // one second the lost one is the one named. A wire send that no line
    // names waits until no later wire send can reach the log sends of its
    // seconds, then takes the earliest of them still free, by time alone: a
    // host whose descriptions name requests otherwise (or not at all) gets
    // the right count, if perhaps not the right room.
    std::size_t reach = 0;        // log sends before it are too early for the wire sends to come
    std::size_t settleFrom = 0;   // the same for the waiting ones
    std::deque<WireRequest> unnamed;
    auto settle = [&](const WireRequest& r) {
        while (settleFrom < sends.size() && sends[settleFrom].at < r.at - kSameSendSeconds) ++settleFrom;
        for (std::size_t i = settleFrom; i < sends.size() && sends[i].at <= r.at + kSameSendSeconds; ++i) {
            if (!sends[i].taken) {
                sends[i].taken = true;
                ++reading.named;
                return;
            }
        }
        if (reading.missing.size() < TraceReading::kMostMissingKept) reading.missing.push_back(r);
        ++reading.missingCount;
    };
    auto take = [&](const WireRequest& r) {
        ++reading.requests;
        while (!unnamed.empty() && unnamed.front().at < r.at - 2 * kSameSendSeconds) {
            settle(unnamed.front());
            unnamed.pop_front();
        }
        while (reach < sends.size() && sends[reach].at < r.at - kSameSendSeconds) ++reach;
        for (std::size_t i = reach; i < sends.size() && sends[i].at <= r.at + kSameSendSeconds; ++i) {
            if (!sends[i].taken && names(sends[i], r)) {
                sends[i].taken = true;
                ++reading.named;
                return;
            }
        }
        unnamed.push_back(r);
    };

    // A line at a time through a fixed buffer; a line longer than the
    // buffer is kept only up to the record's start fields.
    constexpr std::size_t kMostLineKept = 4096;
    std::string line;
    char buffer[8192];
    WireRequest request;
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        for (std::size_t i = 0; i < got; ++i) {
            char c = buffer[i];
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (wireRequestOf(line, &request)) take(request);
                line.clear();
            } else if (line.size() < kMostLineKept) {
                line.push_back(c);
            }
        }
    }
    if (!line.empty() && wireRequestOf(line, &request)) take(request);
    std::fclose(file);
    for (const WireRequest& r : unnamed) settle(r);

    if (reading.missingCount > 0) {
        std::string named;
        for (const WireRequest& r : reading.missing) named += (named.empty() ? "" : ", ") + clockWithRoom(r);
        if (reading.missingCount > static_cast<std::int64_t>(reading.missing.size())) {
            named += " and " + std::to_string(reading.missingCount - static_cast<std::int64_t>(reading.missing.size())) + " more";
        }
        notes.add(std::to_string(reading.missingCount) + (reading.missingCount == 1 ? " request" : " requests") +
                  " on the wire (" + path + ") with no line in the log: entries lost from both the log and its index: " +
                  named);
    }
    return reading;
}

void placeWireTrace(const std::vector<LogFiles>& files, DaySummary& day, Notes& notes) {
    TraceReading reading = readWireTrace(files, day.date, notes);
    day.wireTrace = reading.path;
    day.wireSends = reading.requests;
    day.wireSendsInLog = reading.named;
}

void placeWireTrace(const Options& o, const std::vector<LogFiles>& files, DaySummary& day, Notes& notes) {
    if (o.noTcpLog) return;
    placeWireTrace(files, day, notes);
}

}  // namespace kc::kclog
