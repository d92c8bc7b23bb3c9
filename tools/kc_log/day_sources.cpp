#include "kc_log/day_sources.h"

#include "kc_log/held_file.h"
#include "log/messages.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace kc::kclog {

namespace {
constexpr char kTcpTag[] = "kc_comm_tcp.";

std::string dateText(const Entry& e) {
    char date[16];
    std::snprintf(date, sizeof date, "%02d.%02d.%04d", e.day, e.month, e.year);
    return date;
}
}  // namespace

Source sourceOf(const std::string& logPath) {
    std::size_t slash = logPath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? logPath : logPath.substr(slash + 1);
    bool tcp = name.rfind(kTcpTag, 0) == 0 || name.find(std::string(".") + kTcpTag) != std::string::npos;
    return tcp ? Source::Tcp : Source::Protocol;
}

std::vector<LogFiles> daySources(const Options& o, Notes& notes) {
    std::vector<LogFiles> files;
    LogFiles primary{o.log, o.index.empty() ? indexPathFor(o.log) : o.index, sourceOf(o.log)};
    files.push_back(primary);
    if (o.noTcpLog || primary.source == Source::Tcp) return files;
    std::vector<std::string> candidates;
    if (!o.tcpLog.empty()) {
        candidates.push_back(o.tcpLog);
    } else {
        candidates = tcpLogsBeside(o.log);
    }
    if (candidates.empty()) return files;
    for (const std::string& tcp : candidates) {
        if (isRegularFile(tcp)) {
            files.push_back({tcp, indexPathFor(tcp), Source::Tcp});
            return files;
        }
    }
    notes.add("no TCP module log " + candidates.front() +
              ": the connection's own events (refusals, breaks) are not in this reading");
    return files;
}

DaySummary summarise(const std::vector<LogFiles>& files, Notes& notes) {
    SummaryBuilder builder;
    readMerged(files, notes, [&](Entry& e) { builder.add(e); });
    return builder.finish();
}

namespace {

// The module's own count of entries it could not write, once it could write
// again ("Zapisi koji nisu upisani u dnevnik: N", detail "HH:MM:SS -
// HH:MM:SS"): a gap like one the index shows, with its window.
void placeUnwritten(const Entry& e, Notes& notes) {
    const std::string format = text::kEntriesNotWrittenFormat.c_str();
    const std::string lead = format.substr(0, format.find('%'));
    if (e.message.compare(0, lead.size(), lead) != 0) return;
    const std::string count = e.message.substr(lead.size());
    notes.add(count + " entries could not be written to the log " +
              (e.hasDetail ? "in the window " + e.detail : std::string("before ") + clockText(e.secondsOfDay())) +
              " (the module's own count, written at " + clockText(e.secondsOfDay()) + "): the day is incomplete");
}

// The TCP module's entries handed over one at a time while its log is read
// on a thread of its own, a bounded batch ahead, so a day's merge holds a
// few thousand of them however long the log is.
class TcpStream {
public:
    TcpStream(const LogFiles* files, Notes& notes) : notes_(notes) {
        if (files == nullptr) {
            done_ = true;
            return;
        }
        reader_ = std::thread([this, files] {
            readAll(*files, ownNotes_, [this](Entry& e) {
                std::unique_lock<std::mutex> lock(mutex_);
                room_.wait(lock, [this] { return ready_.size() < kBatch; });
                ready_.push_back(std::move(e));
                filled_.notify_one();
            });
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            filled_.notify_one();
        });
    }

    ~TcpStream() {
        // Whatever is left is taken so the reader can end.
        while (next() != nullptr) pop();
        if (reader_.joinable()) reader_.join();
        notes_.absorb(ownNotes_);
    }

    // The next entry, or null when the log is done.
    const Entry* next() {
        if (!taken_.empty()) return &taken_.front();
        std::unique_lock<std::mutex> lock(mutex_);
        filled_.wait(lock, [this] { return !ready_.empty() || done_; });
        taken_.swap(ready_);
        room_.notify_one();
        return taken_.empty() ? nullptr : &taken_.front();
    }
    void pop() { taken_.pop_front(); }
    Entry take() {
        Entry e = std::move(taken_.front());
        taken_.pop_front();
        return e;
    }

private:
    static constexpr std::size_t kBatch = 4096;
    Notes& notes_;
    Notes ownNotes_;
    std::mutex mutex_;
    std::condition_variable filled_, room_;
    std::deque<Entry> ready_, taken_;
    bool done_ = false;
    std::thread reader_;
};

}  // namespace

void readMerged(const std::vector<LogFiles>& files, Notes& notes, const std::function<void(Entry&)>& visit) {
    const LogFiles* tcpFiles = nullptr;
    for (const LogFiles& f : files) {
        if (f.source == Source::Tcp && tcpFiles == nullptr) tcpFiles = &f;
    }
    std::set<std::string> tcpDays, protocolDays;
    std::int64_t number = 0;
    auto emit = [&](Entry& e) {
        if (!e.garbled && e.source == Source::Protocol) placeUnwritten(e, notes);
        // A gap of lost entries keeps their numbers taken.
        if (e.lost > 0) {
            number += e.lost;
            e.number = 0;
        } else {
            e.number = ++number;
        }
        visit(e);
    };
    {
        TcpStream side(tcpFiles, notes);
        auto emitTcp = [&]() {
            Entry e = side.take();
            if (!e.garbled) tcpDays.insert(dateText(e));
            emit(e);
        };
        // The protocol's files one after the other (several days, or one),
        // the TCP module's lines among them.
        for (const LogFiles& f : files) {
            if (f.source == Source::Tcp) continue;
            readAll(f, notes, [&](Entry& e) {
                if (!e.garbled) protocolDays.insert(dateText(e));
                while (side.next() != nullptr && comesBefore(*side.next(), e)) emitTcp();
                emit(e);
            });
        }
        while (side.next() != nullptr) emitTcp();
    }
    // A TCP log of another day (a file copied or named by hand) is merged by
    // its clock alone: said, so its lines are not taken for this day's.
    if (tcpFiles != nullptr) {
        std::string others;
        for (const std::string& day : tcpDays) {
            if (protocolDays.count(day) == 0) others += (others.empty() ? "" : ", ") + day;
        }
        if (!others.empty() && !protocolDays.empty()) {
            notes.add(tcpFiles->log + " holds entries of " + others + ", a day the protocol's log does not cover: " +
                      "they are placed among its entries by their clock alone");
        }
    }
}

std::vector<Entry> mergeTails(const std::vector<Entry>& protocol, const std::vector<Entry>& tcp) {
    std::vector<Entry> all;
    std::size_t t = 0;
    for (std::size_t k = 0; k < protocol.size(); ++k) {
        const Entry& p = protocol[k];
        // A gap stands where the entry before it was; the TCP module's lines
        // are placed against that entry, as the whole day places them (a
        // tail that opens with a gap otherwise takes in lines from before
        // its window).
        Entry before = p;
        if (p.lost > 0 && k + 1 < protocol.size() && !protocol[k + 1].garbled &&
            protocol[k + 1].number - p.lost - 1 > 0) {
            before.garbled = false;
            before.number = protocol[k + 1].number - p.lost - 1;
        }
        while (t < tcp.size() && comesBefore(tcp[t], before)) all.push_back(tcp[t++]);
        all.push_back(p);
    }
    while (t < tcp.size()) all.push_back(tcp[t++]);
    return all;
}

void keepLast(std::vector<Entry>& entries, std::size_t n) {
    std::size_t after = 0, k = entries.size();
    while (k > 0 && after < n) {
        --k;
        after += entries[k].lost > 0 ? static_cast<std::size_t>(entries[k].lost) : 1u;
    }
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(k));
}

void numberFromTheEnd(std::vector<Entry>& last, std::int64_t count) {
    std::int64_t number = count;
    for (std::size_t k = last.size(); k-- > 0;) {
        if (last[k].lost > 0) {
            last[k].number = 0;
            number -= last[k].lost;
        } else {
            last[k].number = count > 0 ? number-- : 0;
        }
    }
}

bool comesBefore(const Entry& tcp, const Entry& protocol) {
    if (tcp.garbled) return true;
    if (protocol.garbled) return false;
    // The number of protocol entries written before the event, when the
    // line gives it; the time otherwise (a line of an older module).
    if (tcp.after >= 0 && protocol.number > 0) return tcp.after < protocol.number;
    return tcp.secondsOfDay() < protocol.secondsOfDay();
}

}  // namespace kc::kclog
