// One writer thread per module in a process (the protocol module's; the TCP
// module writes its lines on a thread of its own through writeNow) takes
// every entry waiting and appends them in runs: the consecutive entries bound for the same two files share
// one open of the log, one of the index, one write to each and one close.
// The files stay closed between runs, as before: other processes of the
// same day's files, backups and people moving the files get their turn
// between runs, and nothing of the host's folder stays held while it idles.
//
// Order: entries are queued under one lock and taken in queue order by one
// appender at a time, so each instance's entries (and everyone's) reach
// the files in the order they were handed over.
//
// The thread ends after a short idle spell; while it runs it holds the
// module in the process (platform::startModuleThread), so a host that
// unloads the module right after protoDelete still gets every entry
// written first. Its state is never destroyed: a process that exits while
// it writes never meets a destroyed lock.
#include "log/entry_writer.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "log/event_log.h"
#include "log/log_files.h"
#include "log/messages.h"
#include "platform/platform.h"

namespace kc::log::writer {

namespace {

constexpr std::size_t kLineBytes = 16384;
// How long the writer thread waits for more entries before it ends.
constexpr int kIdleEndMs = 100;

// Entries of one channel that never reached its files: how many, and the
// time of the first and of the last.
struct Unwritten {
    long long count = 0;
    platform::LocalTime first{};
    platform::LocalTime last{};
};

// On the platform's lock and conditions: host threads wait in flush, and
// the platform's leave nothing with them when the module is unloaded.
struct Writer {
    platform::Lock mutex;  // everything below
    platform::Condition work;     // an entry was queued (for an idle writer)
    platform::Condition written;  // finished moved on (for flush)
    std::deque<PendingEntry> queue;
    bool draining = false;  // a thread takes the queued entries
    std::uint64_t handed = 0;
    std::uint64_t finished = 0;  // written or given up, in order
    std::map<std::string, Unwritten> unwritten;  // by channel
};

// One appender at a time in this process at the files (the writer thread,
// writeNow's callers): two would meet at the exclusive opens and wait out
// retry pauses for each other. Never destroyed, like the writer's state,
// and in the library's own storage, so an unloaded library (the TCP
// module's, at every stop) leaves nothing behind.
platform::Lock& filesTurn() {
    alignas(platform::Lock) static unsigned char storage[sizeof(platform::Lock)];
    static platform::Lock* turn = new (storage) platform::Lock;
    return *turn;
}

// The writer's state, made with the first entry handed over and then never
// destroyed (its thread may still run while the process exits). Only that
// entry's thread start keeps the module in the process, so nothing else
// makes it: a module that is loaded, used only through writeNow or flush,
// and unloaded again leaves nothing behind.
std::atomic<Writer*>& existingWriter() {
    static std::atomic<Writer*> writer{nullptr};
    return writer;
}
Writer& writerState() {
    static Writer* state = [] {
        Writer* made = new Writer;
        existingWriter().store(made);
        return made;
    }();
    return *state;
}

// w null (writeNow): the entries are not counted.
void countUnwritten(Writer* w, const PendingEntry* begin, const PendingEntry* end) {
    if (w == nullptr) return;
    std::lock_guard<platform::Lock> guard(w->mutex);
    for (const PendingEntry* e = begin; e != end; ++e) {
        Unwritten& missed = w->unwritten[e->channel];
        if (missed.count == 0) missed.first = e->stamp.time;
        missed.last = e->stamp.time;
        ++missed.count;
    }
}

// Puts back a count taken for a run that then reached neither file, so
// that the next run that does names those entries too.
void restoreUnwritten(Writer* w, const std::string& channel, const Unwritten& taken) {
    if (w == nullptr || taken.count == 0) return;
    std::lock_guard<platform::Lock> guard(w->mutex);
    Unwritten& missed = w->unwritten[channel];
    if (missed.count == 0) missed.last = taken.last;
    missed.first = taken.first;  // taken's entries came before any counted since
    missed.count += taken.count;
}

// The channel's count of entries not written, taken (and so reset).
Unwritten takeUnwritten(Writer* w, const std::string& channel) {
    if (w == nullptr) return Unwritten{};
    std::lock_guard<platform::Lock> guard(w->mutex);
    auto found = w->unwritten.find(channel);
    if (found == w->unwritten.end()) return Unwritten{};
    Unwritten missed = found->second;
    w->unwritten.erase(found);
    return missed;
}

void appendLine(std::string& lines, std::string& records, std::int64_t logEnd,
                const PendingEntry& entry, const LineStamp& stamp, int level, const char* message,
                const char* detail) {
    char line[kLineBytes];
    std::size_t length = formatLogLine(line, sizeof line, entry.name.c_str(),
                                       entry.address.c_str(), stamp, level, message, detail);
    char record[32];
    std::size_t recordLength =
        formatIndexRecord(record, sizeof record, logEnd + static_cast<std::int64_t>(lines.size()));
    records.append(record, recordLength);
    lines.append(line, length);
}

// "HH:MM:SS - HH:MM:SS": the first and the last entry not written.
std::string unwrittenSpan(const Unwritten& missed) {
    char span[64];
    std::snprintf(span, sizeof span, "%02d:%02d:%02d - %02d:%02d:%02d", missed.first.hour,
                  missed.first.minute, missed.first.second, missed.last.hour, missed.last.minute,
                  missed.last.second);
    return span;
}

// Appends entries [begin, end), all bound for the same two files: each
// line at the log's end, each offset to the index. A file another program
// holds is tried again after a pause, up to the tries of one open; only a
// held file is, since whatever else fails an open does not clear within
// the tries. Entries that cannot be written are counted, and the count
// goes in before the channel's next entry that can.
void appendRun(Writer* w, const PendingEntry* begin, const PendingEntry* end) {
    const platform::FileOps ops = platform::fileOps();
    files::DayFiles files;
    // Each try opens both files in one turn of this process's appenders; a
    // file another program holds is waited for outside the turn, so an
    // appender of other files (the TCP module's log) goes on meanwhile.
    std::unique_lock<platform::Lock> turn(filesTurn());
    for (int tries = 1;; ++tries) {
        const int opened = files.open(ops, begin->logPath.c_str(), begin->indexPath.c_str());
        if (opened == 0) break;
        if (opened == platform::kFileHeld) {
            turn.unlock();
            platform::sleepMs(files::kRetryPauseMs);
            turn.lock();
        }
        if (opened != platform::kFileHeld || tries >= files::kOpenTries) {
            files::reportCantOpen(files.failedPath, files.error);
            turn.unlock();
            countUnwritten(w, begin, end);
            return;
        }
    }
    // The entries start at the log's end. Without that position the lines
    // would go to the file's start, over the first entries, so nothing is
    // written.
    const std::int64_t logEnd = ops.seekEnd(files.log);
    if (logEnd < 0) {
        files::reportWriteFailure(platform::lastError());
        files.close(ops);
        turn.unlock();
        countUnwritten(w, begin, end);
        return;
    }
    std::string lines;
    std::string records;
    const Unwritten missed = takeUnwritten(w, begin->channel);
    if (missed.count > 0) {
        char message[128];
        std::snprintf(message, sizeof message, text::kEntriesNotWrittenFormat.c_str(), missed.count);
        appendLine(lines, records, logEnd, *begin, begin->stamp, LogWarning, message,
                   unwrittenSpan(missed).c_str());
    }
    for (const PendingEntry* e = begin; e != end; ++e) {
        appendLine(lines, records, logEnd, *e, e->stamp, e->level, e->message.c_str(),
                   e->hasDetail ? e->detail.c_str() : nullptr);
    }
    int error = 0;
    const bool linesWritten = files::writeAll(ops, files.log, lines.data(), lines.size(), error);
    if (!linesWritten) files::reportWriteFailure(error);
    // The records go in even when the lines failed: they still mark where
    // the entries' lines belong.
    const bool recordsWritten = ops.seekEnd(files.index) >= 0 &&
                                files::writeAll(ops, files.index, records.data(), records.size(), error);
    files.close(ops);
    // A run that reached neither file (a full disk) leaves no mark of its
    // own: it is counted as one that could not be opened, and so is the
    // count this run was to write.
    if (!linesWritten && !recordsWritten) {
        turn.unlock();
        restoreUnwritten(w, begin->channel, missed);
        countUnwritten(w, begin, end);
    }
}

// Appends a batch in runs of entries bound for the same files.
void appendBatch(Writer* w, const std::vector<PendingEntry>& batch) {
    const PendingEntry* run = batch.data();
    const PendingEntry* last = batch.data() + batch.size();
    while (run != last) {
        const PendingEntry* next = run + 1;
        while (next != last && next->logPath == run->logPath && next->indexPath == run->indexPath) {
            ++next;
        }
        appendRun(w, run, next);
        run = next;
    }
}

// Takes and appends the queued entries until none is left; the writer
// thread then waits a while for more before it ends (idleEnd), a caller
// that writes for want of a thread returns at once.
void drain(Writer& w, bool idleEnd) {
    std::unique_lock<platform::Lock> lock(w.mutex);
    for (;;) {
        if (w.queue.empty() && idleEnd) {
            // A wake with nothing queued (rare) only ends the thread
            // early: the next entry starts another.
            w.work.waitFor(w.mutex, kIdleEndMs);
        }
        if (w.queue.empty()) {
            w.draining = false;
            return;
        }
        std::vector<PendingEntry> batch(std::make_move_iterator(w.queue.begin()),
                                        std::make_move_iterator(w.queue.end()));
        w.queue.clear();
        lock.unlock();
        appendBatch(&w, batch);
        lock.lock();
        w.finished += batch.size();
        w.written.notifyAll();
    }
}

void writerThread(void* state) { drain(*static_cast<Writer*>(state), true); }

}  // namespace

void handOver(PendingEntry&& entry) {
    Writer& w = writerState();
    std::unique_lock<platform::Lock> lock(w.mutex);
    if (w.queue.size() >= kMaxWaiting) {
        lock.unlock();
        countUnwritten(&w, &entry, &entry + 1);
        return;
    }
    ++w.handed;
    w.queue.push_back(std::move(entry));
    if (w.draining) {
        lock.unlock();
        w.work.notifyOne();
        return;
    }
    w.draining = true;
    lock.unlock();
    if (platform::startModuleThread(&writerThread, &w) != 0) return;
    drain(w, false);
}

void writeNow(PendingEntry&& entry) {
    std::vector<PendingEntry> one;
    one.push_back(std::move(entry));
    appendBatch(nullptr, one);
}

void flush() {
    Writer* existing = existingWriter().load();
    if (existing == nullptr) return;  // nothing was ever handed over
    Writer& w = *existing;
    std::unique_lock<platform::Lock> lock(w.mutex);
    const std::uint64_t target = w.handed;
    w.written.wait(w.mutex, [&w, target] { return w.finished >= target; });
}

}  // namespace kc::log::writer
