#include "kc_log/day_reader.h"

#include <algorithm>

#include "kc_log/held_file.h"
#include "log/log_line.h"

namespace kc::kclog {
namespace {

constexpr std::int64_t kRecordSize = static_cast<std::int64_t>(log::kIndexRecordSize);
constexpr std::size_t kChunk = 4u << 20;  // bytes of the log read per hold
// The writer's lines are at most 16 KB. A run without a line end longer
// than this is damage (a crash's zero-filled tail): it is shown as one
// entry with its first bytes, and only those are kept.
constexpr std::size_t kLongestLine = 64u << 10;
constexpr std::size_t kShownOfALongRun = 200;

std::string fileName(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string at(std::int64_t offset) { return "byte " + std::to_string(offset); }

// Index records from bytes; stops at the first that is not ten digits and
// CR LF (said in a note). A partial record at the end is an index cut short.
std::vector<std::int64_t> parseRecords(const std::string& bytes, std::int64_t firstRecord,
                                       const std::string& file, Notes& notes) {
    std::vector<std::int64_t> records;
    std::size_t whole = bytes.size() / kRecordSize;
    for (std::size_t i = 0; i < whole; ++i) {
        const char* r = bytes.data() + i * kRecordSize;
        std::int64_t value = 0;
        bool ok = r[10] == '\r' && r[11] == '\n';
        for (int d = 0; d < 10 && ok; ++d) {
            ok = r[d] >= '0' && r[d] <= '9';
            value = value * 10 + (r[d] - '0');
        }
        if (!ok) {
            notes.add(file + ": record " + std::to_string(firstRecord + static_cast<std::int64_t>(i) + 1) +
                      " is not an offset; the index is not used from there on");
            break;
        }
        records.push_back(value);
    }
    return records;
}

// The records of entries whose write failed. The writer appends a run of
// entries in one write, each with its record (the run's first at the log's
// end, each next one after the lines before it), and writes the records
// even when the lines' write fails; its next run then starts at that same
// end. So a failed run is records that rise from an offset and come back
// to it: the records before the return, from the one at that offset on.
// (A run of one entry leaves two equal records.) A sound index only rises.
std::vector<bool> failedWrites(const std::vector<std::int64_t>& records) {
    std::vector<bool> failed(records.size(), false);
    for (std::size_t j = 1; j < records.size(); ++j) {
        if (records[j] > records[j - 1]) continue;
        std::size_t i = j - 1;
        while (i > 0 && records[i] > records[j] && records[i - 1] < records[i]) --i;
        if (records[i] != records[j]) continue;  // damage, not a failed run: the walk says it
        for (std::size_t f = i; f < j; ++f) failed[f] = true;
    }
    return failed;
}

// Turns the lines of the log into entries, and walks the index records
// beside them: each record should give the byte at which its entry starts.
// A record that points inside a line marks an entry whose write was cut
// short (the next one follows it on the same line); records that come back
// to an offset entries whose write failed (failedWrites). The first
// disagreement is said and ends the walk; the entries go on being numbered
// by line.
class Walk {
public:
    Walk(const LogFiles& files, std::vector<std::int64_t> records, std::int64_t firstNumber,
         bool checkIndex, Notes& notes)
        : files_(files),
          file_(fileName(files.log)),
          records_(std::move(records)),
          failed_(failedWrites(records_)),
          number_(firstNumber),
          firstNumber_(firstNumber),
          useIndex_(checkIndex),
          notes_(notes) {}

    // One line as read, with its line end when it has one.
    template <typename Emit>
    void line(std::int64_t start, const std::string& bytes, Emit emit) {
        std::int64_t end = start + static_cast<std::int64_t>(bytes.size());
        std::size_t from = 0;
        for (;;) {
            std::int64_t s = start + static_cast<std::int64_t>(from);
            std::size_t to = bytes.size();
            if (useIndex_) {
                skipFailedWrites(s);
                if (k_ >= records_.size() || records_[k_] != s) {
                    mismatch(s);
                } else if (k_ + 1 < records_.size() && records_[k_ + 1] > s && records_[k_ + 1] < end) {
                    to = static_cast<std::size_t>(records_[k_ + 1] - start);
                }
            }
            emitPiece(s, bytes.substr(from, to - from), emit);
            if (useIndex_) ++k_;
            if (to == bytes.size()) return;
            from = to;
        }
    }

    // A run of length bytes without a line end, of which the first are kept.
    template <typename Emit>
    void longRun(std::int64_t start, std::int64_t length, const std::string& kept, Emit emit) {
        bool zeros = kept.find_first_not_of('\0') == std::string::npos;
        notes_.add(file_ + ": " + std::to_string(length) + " bytes without a line end from " + at(start) +
                   (zeros ? " (zero bytes: what a crash leaves of writes it cut short)" : "") +
                   "; shown as one garbled entry");
        // A run the index has no record for is damage after its entries,
        // not an entry it left out.
        if (useIndex_ && k_ < records_.size()) {
            skipFailedWrites(start);
            if (records_[k_] != start) mismatch(start);
        }
        Entry e;
        e.garbled = true;
        e.torn = true;
        e.raw = kept.substr(0, kShownOfALongRun) + "...";
        e.source = files_.source;
        e.offset = start;
        e.number = number_ > 0 ? number_++ : 0;
        if (useIndex_) {
            ++k_;
            // Records that point inside the run belong to entries it hides.
            while (k_ < records_.size() && records_[k_] < start + length) ++k_;
        }
        notes_.garbled(file_, e);
        emit(e);
    }

    // After the last line: an index with entries left over is said.
    void finish(bool toLogEnd) {
        if (!useIndex_ || !toLogEnd) return;
        if (k_ < records_.size()) {
            notes_.add(indexName() + " is ahead of the log: it lists " +
                       std::to_string(records_.size() - k_) +
                       " entries more than the log holds (from " + at(records_[k_]) +
                       "): the log's writes failed while the index's went on (a full disk?), so those entries are lost");
        }
    }

    bool indexHeld() const { return useIndex_; }
    std::int64_t nextNumber() const { return number_; }

    // The line before the first one read, when the walk starts after the
    // day's start (a tail, a range): a run of lost entries that opens the
    // walk is placed after its time, not after the day's start.
    void after(const Entry& before) {
        if (before.garbled) {
            beforeUnreadable_ = true;
        } else {
            previous_ = before;
            havePrevious_ = true;
        }
    }

private:
    // The records of failed writes at s: entries whose write failed. They
    // are said once, as a run, with the times of the entries around them,
    // when the entry after them is read.
    void skipFailedWrites(std::int64_t s) {
        // Failed runs next to each other all start at s: each returns to it.
        if (k_ >= records_.size() || records_[k_] != s) return;
        while (k_ + 1 < records_.size() && failed_[k_]) {
            if (lostCount_++ == 0) lostFrom_ = number_;
            ++k_;
            if (number_ > 0) ++number_;
        }
    }

    // The run of lost entries before entry next, as a note and as an entry
    // that stands in their place (so every view shows the gap).
    template <typename Emit>
    void sayLost(const Entry& next, Emit emit) {
        if (lostCount_ == 0) return;
        std::string numbers = lostFrom_ > 0 ? (lostCount_ == 1 ? "entry " + std::to_string(lostFrom_)
                                                                : "entries " + std::to_string(lostFrom_) + " to " +
                                                                      std::to_string(lostFrom_ + lostCount_ - 1))
                                            : std::to_string(lostCount_) + " entries";
        std::string window = (havePrevious_        ? clockText(previous_.secondsOfDay())
                              : beforeUnreadable_ ? std::string("the line before")
                                                  : std::string("the day's start")) +
                             " and " + (next.garbled ? std::string("the next line") : clockText(next.secondsOfDay()));
        std::string what = std::to_string(lostCount_) + (lostCount_ == 1 ? " entry" : " entries") +
                           " lost between " + window + ": the index has records for them, the log no bytes (the log folder could not be written then)";
        notes_.add(file_ + ": " + numbers + " (this file's own numbering) " +
                   (lostCount_ == 1 ? "has" : "have") + " no bytes in the log: lost between " + window +
                   " (the log folder could not be written then)");
        Entry gap = havePrevious_ ? previous_ : next;
        gap.garbled = true;
        gap.torn = false;
        gap.lost = lostCount_;
        gap.raw = what;
        gap.number = 0;
        gap.source = files_.source;
        lostCount_ = 0;
        emit(gap);
    }
    void mismatch(std::int64_t s) {
        if (records_.empty()) {
            notes_.add(indexName() + " is empty, but the log holds entries (its writes failed; a full disk?)");
        } else if (k_ >= records_.size()) {
            notes_.add(indexName() + " does not match the log: it lists " +
                       std::to_string(firstNumber_ - 1 + static_cast<std::int64_t>(records_.size())) +
                       " entries, the log holds more (from " + at(s) + ", entry " + std::to_string(number_) + ")");
        } else {
            notes_.add(indexName() + " does not match the log: its record " + std::to_string(number_) +
                       " gives " + at(records_[k_]) + ", but that entry starts at " + at(s));
        }
        useIndex_ = false;
    }

    std::string indexName() const { return fileName(files_.index); }

    template <typename Emit>
    void emitPiece(std::int64_t start, std::string bytes, Emit emit) {
        bool hasEnd = !bytes.empty() && bytes.back() == '\n';
        if (hasEnd) bytes.pop_back();
        if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
        Entry e = parseLine(bytes);
        e.source = files_.source;
        e.offset = start;
        sayLost(e, emit);
        e.number = number_ > 0 ? number_++ : 0;
        e.torn = !hasEnd;
        if (e.garbled) notes_.garbled(file_, e);
        if (e.torn) notes_.torn(file_, e);
        if (!e.garbled) {
            previous_ = e;
            havePrevious_ = true;
        }
        emit(e);
    }

    const LogFiles& files_;
    std::string file_;
    std::vector<std::int64_t> records_;
    std::vector<bool> failed_;  // records_ of failed writes
    std::size_t k_ = 0;
    std::int64_t number_;
    std::int64_t firstNumber_;
    bool useIndex_;
    Notes& notes_;
    std::int64_t lostCount_ = 0, lostFrom_ = 0;  // the run of failed writes not said yet
    Entry previous_;  // the last entry read, for the time before a gap
    bool havePrevious_ = false;
    bool beforeUnreadable_ = false;  // the walk starts after a line without a time
};

// The lines of the log from byte from to byte to, each with its line end
// when it has one, read a chunk at a time; a run longer than kLongestLine
// goes to longRun with its first bytes only. Time linear in the bytes,
// memory bounded by a chunk and a line.
template <typename ReadAt, typename Line, typename LongRun>
void streamLines(ReadAt readAt, std::int64_t from, std::int64_t to, Line line, LongRun longRun) {
    std::string pending;
    std::int64_t pendingStart = from;
    std::int64_t pendingLength = 0;
    auto finishLine = [&]() {
        if (pendingLength <= static_cast<std::int64_t>(kLongestLine)) {
            line(pendingStart, pending);
        } else {
            longRun(pendingStart, pendingLength, pending);
        }
        pending.clear();
        pendingLength = 0;
    };
    for (std::int64_t position = from; position < to;) {
        std::string chunk = readAt(position, static_cast<std::size_t>(std::min<std::int64_t>(kChunk, to - position)));
        if (chunk.empty()) break;
        std::size_t at = 0;
        while (at < chunk.size()) {
            std::size_t lf = chunk.find('\n', at);
            std::size_t end = lf == std::string::npos ? chunk.size() : lf + 1;
            if (pendingLength == 0) pendingStart = position + static_cast<std::int64_t>(at);
            std::size_t piece = end - at;
            if (pending.size() <= kLongestLine) {
                pending.append(chunk, at, std::min(piece, kLongestLine + 1 - pending.size()));
            }
            pendingLength += static_cast<std::int64_t>(piece);
            if (lf != std::string::npos) finishLine();
            at = end;
        }
        position += static_cast<std::int64_t>(chunk.size());
    }
    if (pendingLength > 0) finishLine();
}

// The index records first..first+take-1 (0-based), parsed.
std::vector<std::int64_t> readRecords(const HeldFile& index, std::int64_t first, std::int64_t take,
                                      const LogFiles& files, Notes& notes) {
    return parseRecords(index.readAt(first * kRecordSize, static_cast<std::size_t>(take * kRecordSize)), first,
                        fileName(files.index), notes);
}

void sayNoIndex(const LogFiles& files, bool indexOpen, Notes& notes, const char* what) {
    if (files.source == Source::Tcp && files.index.empty()) return;
    if (!indexOpen) {
        std::string why = files.index.empty() ? std::string() : whatIsWrongWith(files.index);
        notes.add((files.index.empty() ? std::string("no index known for ") + fileName(files.log)
                                       : "no index " + fileName(files.index)) +
                  (why.empty() || why == "there is no such file" ? std::string() : " (" + why + ")") + ": " + what);
    }
}

void sayCannotOpen(const LogFiles& files, Notes& notes) {
    std::string why = whatIsWrongWith(files.log);
    notes.add("cannot open " + files.log + (why.empty() ? std::string() : ": " + why));
}

}  // namespace

void Notes::add(const std::string& text) {
    if (std::find(notes_.begin(), notes_.end(), text) == notes_.end()) notes_.push_back(text);
}

void Notes::countOne(Count& c, const std::string& file, const Entry& entry) {
    if (c.count++ == 0) {
        c.first = file + " " + at(entry.offset) +
                  (entry.number > 0 ? " (entry " + std::to_string(entry.number) + ")" : "");
    }
}

void Notes::garbled(const std::string& file, const Entry& entry) { countOne(garbled_, file, entry); }

void Notes::absorb(const Notes& other) {
    for (const std::string& n : other.notes_) add(n);
    for (auto [mine, theirs] : {std::pair<Count*, const Count*>{&garbled_, &other.garbled_}, {&torn_, &other.torn_}}) {
        if (mine->count == 0) mine->first = theirs->first;
        mine->count += theirs->count;
    }
}
void Notes::torn(const std::string& file, const Entry& entry) { countOne(torn_, file, entry); }

std::vector<std::string> Notes::all() const {
    std::vector<std::string> all = notes_;
    if (garbled_.count > 0) {
        all.push_back(std::to_string(garbled_.count) +
                      " garbled line(s), without the log's columns; the first at " + garbled_.first);
    }
    if (torn_.count > 0) {
        all.push_back(std::to_string(torn_.count) +
                      " torn line(s), without a line end (a write cut short, or one still being written); the first at " +
                      torn_.first);
    }
    return all;
}

std::string indexPathFor(const std::string& logPath) {
    std::size_t slash = logPath.find_last_of("/\\");
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = logPath.rfind(".log.");
    if (dot == std::string::npos || dot < nameStart) return std::string();
    return logPath.substr(0, dot) + ".ndx." + logPath.substr(dot + 5);
}

namespace {

// Reads of the log that take it for each chunk only, so writers get their
// turn between.
auto heldReads(const LogFiles& files) {
    return [&files](std::int64_t position, std::size_t count) {
        HeldDay day(files.log, std::string());
        return day.log.readAt(position, count);
    };
}

template <typename Emit>
void walkLines(const LogFiles& files, Walk& walk, std::int64_t from, std::int64_t to, Emit emit) {
    streamLines(
        heldReads(files), from, to, [&](std::int64_t start, const std::string& line) { walk.line(start, line, emit); },
        [&](std::int64_t start, std::int64_t length, const std::string& kept) {
            walk.longRun(start, length, kept, emit);
        });
}

}  // namespace

void readAll(const LogFiles& files, Notes& notes, const std::function<void(Entry&)>& visit) {
    std::int64_t size = 0;
    std::vector<std::int64_t> records;
    bool indexOpen = false;
    {
        HeldDay day(files.log, files.index);
        if (!day.log.isOpen()) {
            sayCannotOpen(files, notes);
            return;
        }
        size = day.log.size();
        indexOpen = day.index.isOpen();
        if (indexOpen) records = readRecords(day.index, 0, day.index.size() / kRecordSize, files, notes);
    }
    sayNoIndex(files, indexOpen, notes, "the log is read without it");
    Walk walk(files, std::move(records), 1, indexOpen, notes);
    walkLines(files, walk, 0, size, visit);
    walk.finish(true);
}

namespace {

// The last n lines of the log, found by reading backwards from its end for
// their line ends; numbers unknown. Only the blocks scanned and the lines
// themselves (each cut to kLongestLine) are held.
std::vector<Entry> tailByScan(const LogFiles& files, const HeldFile& log, std::int64_t size,
                              std::size_t n, Notes& notes) {
    const std::int64_t block = 64 * 1024;
    std::vector<std::int64_t> ends;  // line ends found, newest first
    std::int64_t from = size;
    bool reachedStart = true;
    while (from > 0) {
        std::int64_t start = std::max<std::int64_t>(0, from - block);
        std::string bytes = log.readAt(start, static_cast<std::size_t>(from - start));
        bool enough = false;
        for (std::size_t i = bytes.size(); i-- > 0;) {
            if (bytes[i] != '\n') continue;
            std::int64_t at = start + static_cast<std::int64_t>(i);
            // The file's last byte ending a line closes the last line.
            if (at == size - 1 && ends.empty()) {
                ends.push_back(at);
                continue;
            }
            ends.push_back(at);
            if (ends.size() > n) {
                enough = true;
                break;
            }
        }
        from = start;
        if (enough) {
            reachedStart = false;
            break;
        }
    }
    // Line starts, oldest first: after each end found (the oldest end only
    // bounds), or the file's start.
    std::vector<std::int64_t> starts;
    if (reachedStart) starts.push_back(0);
    for (std::size_t k = ends.size(); k-- > 0;) {
        if (ends[k] + 1 < size) starts.push_back(ends[k] + 1);
    }
    if (starts.size() > n) starts.erase(starts.begin(), starts.end() - static_cast<std::ptrdiff_t>(n));
    std::vector<Entry> all;
    Walk walk(files, {}, 0, false, notes);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::int64_t to = k + 1 < starts.size() ? starts[k + 1] : size;
        streamLines([&](std::int64_t p, std::size_t c) { return log.readAt(p, c); }, starts[k], to,
                    [&](std::int64_t start, const std::string& line) {
                        walk.line(start, line, [&](Entry& e) { all.push_back(e); });
                    },
                    [&](std::int64_t start, std::int64_t length, const std::string& kept) {
                        walk.longRun(start, length, kept, [&](Entry& e) { all.push_back(e); });
                    });
    }
    if (all.size() > n) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(n));
    return all;
}

// Whether records (absolute offsets) can be trusted against a log of that
// size: rising, inside it, the first at a line start (checked by caller).
bool recordsFit(const std::vector<std::int64_t>& records, std::int64_t size) {
    // A failed write's records may point past what the log came to hold,
    // and the records after them come back down.
    const std::vector<bool> failed = failedWrites(records);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (failed[i]) continue;
        if (records[i] >= size || (i > 0 && records[i] < records[i - 1] && !failed[i - 1])) return false;
    }
    return true;
}

// The line that ends where the line at offset starts (offset > 0, a line
// start): what came before a tail or a range. Garbled when it has no time
// or is longer than the writer writes.
Entry lineBefore(const HeldFile& log, std::int64_t offset) {
    std::int64_t from = std::max<std::int64_t>(0, offset - static_cast<std::int64_t>(kLongestLine) - 2);
    std::string bytes = log.readAt(from, static_cast<std::size_t>(offset - from));
    if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    std::size_t lf = bytes.rfind('\n');
    if (lf == std::string::npos && from > 0) {
        Entry tooLong;
        tooLong.garbled = true;
        return tooLong;
    }
    return parseLine(lf == std::string::npos ? bytes : bytes.substr(lf + 1));
}

// Records read before a tail's window to find where a run of failed writes
// that the window cuts into begins (12 bytes each).
constexpr std::int64_t kLookBack = 4096;

// A window of records (from record firstRecord, 0 = the day's first) that
// opens inside a run of failed writes is widened to the run's start: the
// run is one gap, counted whole, and its records only make sense from
// where they rose. Returns the window's first record.
std::int64_t widenToRunStart(const HeldFile& index, std::int64_t firstRecord, std::vector<std::int64_t>& records,
                             const LogFiles& files) {
    if (firstRecord == 0 || records.empty()) return firstRecord;
    std::int64_t back = std::min(firstRecord, kLookBack);
    Notes quiet;
    std::vector<std::int64_t> both = readRecords(index, firstRecord - back, back, files, quiet);
    if (static_cast<std::int64_t>(both.size()) != back) return firstRecord;
    both.insert(both.end(), records.begin(), records.end());
    const std::vector<bool> failed = failedWrites(both);
    std::size_t w = static_cast<std::size_t>(back);
    while (w > 0 && failed[w] && failed[w - 1]) --w;
    if (w == static_cast<std::size_t>(back)) return firstRecord;
    records.assign(both.begin() + static_cast<std::ptrdiff_t>(w), both.end());
    return firstRecord - back + static_cast<std::int64_t>(w);
}

// Whether offset starts a line of the log: the file's start, or after a LF.
bool startsALine(const HeldFile& log, std::int64_t offset) {
    if (offset == 0) return true;
    std::string before = log.readAt(offset - 1, 1);
    return before.size() == 1 && before[0] == '\n';
}

}  // namespace

std::vector<Entry> readTail(const LogFiles& files, std::size_t n, Notes& notes, std::int64_t* end,
                            std::int64_t* nextNumber) {
    HeldDay day(files.log, files.index);
    if (!day.log.isOpen()) {
        sayCannotOpen(files, notes);
        return {};
    }
    std::int64_t size = day.log.size();
    if (end != nullptr) *end = size;
    if (nextNumber != nullptr) *nextNumber = 0;
    if (n == 0) return {};
    if (!day.index.isOpen()) {
        sayNoIndex(files, false, notes, "the end of the log is found without it; entry numbers are unknown");
        return tailByScan(files, day.log, size, n, notes);
    }
    std::int64_t count = day.index.size() / kRecordSize;
    std::int64_t take = std::min<std::int64_t>(static_cast<std::int64_t>(std::min<std::size_t>(n, 1u << 30)), count);
    std::int64_t firstRecord = count - take;
    std::vector<std::int64_t> records = readRecords(day.index, firstRecord, take, files, notes);
    bool fits = static_cast<std::int64_t>(records.size()) == take;
    if (fits) firstRecord = widenToRunStart(day.index, firstRecord, records, files);
    fits = fits && recordsFit(records, size);
    if (take == 0 && size > 0) {
        notes.add(fileName(files.index) + " is empty, but the log holds entries (its writes failed; a full disk?)");
        return tailByScan(files, day.log, size, n, notes);
    }
    if (take == 0) {
        // An empty day: the first entry written will be number 1.
        if (nextNumber != nullptr) *nextNumber = 1;
        return {};
    }
    if (fits && take > 0) fits = startsALine(day.log, records.front());
    if (!fits) {
        notes.add(fileName(files.index) + " does not match the log (its last records do not point at the starts of its last entries); the end of the log is found without it");
        return tailByScan(files, day.log, size, n, notes);
    }
    std::vector<Entry> all;
    Walk walk(files, records, firstRecord + 1, true, notes);
    if (records.front() > 0) walk.after(lineBefore(day.log, records.front()));
    auto keep = [&](Entry& e) {
        all.push_back(e);
        if (all.size() > 2 * n + 16) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(n));
    };
    streamLines([&](std::int64_t p, std::size_t c) { return day.log.readAt(p, c); }, records.front(), size,
                [&](std::int64_t start, const std::string& line) { walk.line(start, line, keep); },
                [&](std::int64_t start, std::int64_t length, const std::string& kept) {
                    walk.longRun(start, length, kept, keep);
                });
    walk.finish(true);
    if (!walk.indexHeld() || walk.nextNumber() != count + 1) {
        // More lines than records: the newest entries are the log's; the
        // numbers can no longer be told.
        for (Entry& e : all) e.number = 0;
    } else if (nextNumber != nullptr) {
        *nextNumber = walk.nextNumber();
    }
    if (all.size() > n) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(n));
    return all;
}

std::vector<Entry> readRange(const LogFiles& files, std::int64_t first, std::size_t count, Notes& notes) {
    std::vector<Entry> found;
    if (first < 1 || count == 0) return found;
    // Counted without overflow, however large count is.
    auto inRange = [&](std::int64_t number) {
        return number >= first && static_cast<std::uint64_t>(number - first) < count;
    };
    bool scan = true;
    {
        HeldDay day(files.log, files.index);
        if (!day.log.isOpen()) {
            sayCannotOpen(files, notes);
            return found;
        }
        std::int64_t size = day.log.size();
        std::int64_t records = day.index.isOpen() ? day.index.size() / kRecordSize : 0;
        if (!day.index.isOpen()) {
            sayNoIndex(files, false, notes, "the log is read from its start to find the entry");
        } else if (first > records) {
            notes.add(fileName(files.index) + " lists " + std::to_string(records) + " entries; entry " +
                      std::to_string(first) + " is looked for in the log itself");
        } else {
            std::int64_t left = records - first + 1;
            std::int64_t take = count >= static_cast<std::size_t>(left) ? left : static_cast<std::int64_t>(count) + 1;
            std::vector<std::int64_t> r = readRecords(day.index, first - 1, take, files, notes);
            const bool whole = static_cast<std::int64_t>(r.size()) == take;
            // The records from where the range's own begin; those before
            // are a lost run the range starts inside.
            const std::int64_t from = whole ? widenToRunStart(day.index, first - 1, r, files) : first - 1;
            if (whole && recordsFit(r, size) && startsALine(day.log, r.front())) {
                const std::size_t ownFirst = static_cast<std::size_t>(first - 1 - from);
                std::size_t bound = ownFirst + static_cast<std::size_t>(std::min<std::uint64_t>(count, r.size()));
                std::int64_t to = size;
                if (bound < r.size()) {
                    // A range that ends in a run of failed writes reads on
                    // through the entry after the run, where the run is
                    // said: the records after it tell where that entry ends.
                    const std::int64_t known = from + static_cast<std::int64_t>(r.size());
                    Notes quiet;
                    std::vector<std::int64_t> ahead =
                        readRecords(day.index, known, std::min(records - known, kLookBack), files, quiet);
                    r.insert(r.end(), ahead.begin(), ahead.end());
                    const std::vector<bool> failed = failedWrites(r);
                    bool inRun = failed[bound - 1];
                    while (bound < r.size() && failed[bound]) {
                        inRun = true;
                        ++bound;
                    }
                    if (inRun) ++bound;
                    if (bound < r.size()) to = r[bound];
                    // A record left pointing where no line starts: the log is read on.
                    if (to > size || !startsALine(day.log, to)) to = size;
                }
                Walk walk(files, r, from + 1, true, notes);
                if (r.front() > 0) walk.after(lineBefore(day.log, r.front()));
                auto keep = [&](Entry& e) {
                    // A gap stands for the entries before the next number:
                    // kept when any of them is in the range.
                    const std::int64_t last = walk.nextNumber() - 1, lostFrom = last - e.lost + 1;
                    if (e.lost > 0 ? last >= first && (lostFrom <= first || inRange(lostFrom)) : inRange(e.number)) {
                        found.push_back(e);
                    }
                };
                streamLines([&](std::int64_t p, std::size_t c) { return day.log.readAt(p, c); }, r.front(), to,
                            [&](std::int64_t start, const std::string& line) { walk.line(start, line, keep); },
                            [&](std::int64_t start, std::int64_t length, const std::string& kept) {
                                walk.longRun(start, length, kept, keep);
                            });
                if (walk.indexHeld()) scan = false;
            }
            if (scan) {
                notes.add(fileName(files.index) + " does not match the log at entry " + std::to_string(first) +
                          "; the log is read from its start to find it");
            }
        }
    }
    if (!scan) return found;
    found.clear();
    LogFiles plain = files;
    plain.index.clear();
    Notes quiet;
    readAll(plain, quiet, [&](Entry& e) {
        if (inRange(e.number)) found.push_back(e);
    });
    return found;
}

Follower::Follower(LogFiles files, std::int64_t from, std::int64_t nextNumber)
    : files_(std::move(files)), position_(from), nextNumber_(nextNumber) {}

std::vector<Entry> Follower::poll(Notes& notes) {
    std::vector<Entry> entries;
    std::int64_t size = 0;
    {
        HeldDay day(files_.log, std::string());
        if (!day.log.isOpen()) return entries;
        size = day.log.size();
    }
    if (size < position_) {
        notes.add(fileName(files_.log) + " became shorter; it is read again from its start");
        position_ = 0;
        nextNumber_ = 1;
    }
    if (size == position_) return entries;
    Walk walk(files_, {}, nextNumber_, false, notes);
    std::int64_t done = position_;
    streamLines(heldReads(files_), position_, size,
                [&](std::int64_t start, const std::string& line) {
                    // A line still being written waits for its end.
                    if (line.empty() || line.back() != '\n') return;
                    walk.line(start, line, [&](Entry& e) { entries.push_back(e); });
                    done = start + static_cast<std::int64_t>(line.size());
                },
                [&](std::int64_t start, std::int64_t length, const std::string& kept) {
                    walk.longRun(start, length, kept, [&](Entry& e) { entries.push_back(e); });
                    done = start + length;
                });
    position_ = done;
    nextNumber_ = walk.nextNumber();
    return entries;
}

}  // namespace kc::kclog
