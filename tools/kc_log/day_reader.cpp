#include "kc_log/day_reader.h"

#include <algorithm>

#include "kc_log/held_file.h"

namespace kc::kclog {
namespace {

constexpr std::int64_t kRecordSize = 12;
constexpr std::size_t kChunk = 4u << 20;  // bytes of the log read per hold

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

// Turns the lines of the log into entries, and walks the index records
// beside them: each record should give the byte at which its entry starts.
// A record that points inside a line marks an entry whose write was cut
// short (the next one follows it on the same line); two equal records an
// entry whose write failed. The first disagreement is said and ends the
// walk; the entries go on being numbered by line.
class Walk {
public:
    Walk(const LogFiles& files, std::vector<std::int64_t> records, std::int64_t firstNumber,
         bool checkIndex, Notes& notes)
        : files_(files),
          file_(fileName(files.log)),
          records_(std::move(records)),
          number_(firstNumber),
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

    // After the last line: an index with entries left over is said.
    void finish(bool toLogEnd) {
        if (!useIndex_ || !toLogEnd) return;
        if (k_ < records_.size()) {
            notes_.add(indexName() + " does not match the log: it lists " +
                       std::to_string(records_.size() - k_) +
                       " entries more than the log holds (from " + at(records_[k_]) + ")");
        }
    }

    bool indexHeld() const { return useIndex_; }
    std::int64_t nextNumber() const { return number_; }

private:
    void skipFailedWrites(std::int64_t s) {
        while (k_ + 1 < records_.size() && records_[k_] == s && records_[k_ + 1] == s) {
            notes_.add(file_ + ": entry " + std::to_string(number_) +
                       " has no bytes in the log (its write failed; a full disk?)");
            ++k_;
            ++number_;
        }
    }

    void mismatch(std::int64_t s) {
        if (records_.empty()) {
            notes_.add(indexName() + " is empty, but the log holds entries (its writes failed; a full disk?)");
        } else if (k_ >= records_.size()) {
            notes_.add(indexName() + " does not match the log: it lists " + std::to_string(records_.size()) +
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
        e.number = number_ > 0 ? number_++ : 0;
        e.torn = !hasEnd;
        if (e.garbled) notes_.garbled(file_, e);
        if (e.torn) notes_.torn(file_, e);
        emit(e);
    }

    const LogFiles& files_;
    std::string file_;
    std::vector<std::int64_t> records_;
    std::size_t k_ = 0;
    std::int64_t number_;
    bool useIndex_;
    Notes& notes_;
};

// Splits bytes (from file offset base) into lines with their line ends;
// the rest after the last LF is left in *rest unless final.
template <typename Each>
void splitLines(const std::string& bytes, std::int64_t base, bool final, std::string* rest, Each each) {
    std::size_t from = 0;
    for (;;) {
        std::size_t lf = bytes.find('\n', from);
        if (lf == std::string::npos) break;
        each(base + static_cast<std::int64_t>(from), bytes.substr(from, lf + 1 - from));
        from = lf + 1;
    }
    if (from < bytes.size()) {
        if (final) {
            each(base + static_cast<std::int64_t>(from), bytes.substr(from));
        } else if (rest != nullptr) {
            *rest = bytes.substr(from);
        }
    }
}

void sayNoIndex(const LogFiles& files, bool indexOpen, Notes& notes, const char* what) {
    if (files.source == Source::Tcp && files.index.empty()) return;
    if (!indexOpen) {
        notes.add((files.index.empty() ? std::string("no index known for ") + fileName(files.log)
                                       : "no index " + fileName(files.index)) +
                  ": " + what);
    }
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

void readAll(const LogFiles& files, Notes& notes, const std::function<void(Entry&)>& visit) {
    std::int64_t size = 0;
    std::vector<std::int64_t> records;
    bool indexOpen = false;
    {
        HeldDay day(files.log, files.index);
        if (!day.log.isOpen()) {
            notes.add("cannot open " + files.log);
            return;
        }
        size = day.log.size();
        indexOpen = day.index.isOpen();
        if (indexOpen) {
            records = parseRecords(day.index.readAt(0, static_cast<std::size_t>(day.index.size())), 0,
                                   fileName(files.index), notes);
        }
    }
    sayNoIndex(files, indexOpen, notes, "the log is read without it");
    Walk walk(files, std::move(records), 1, indexOpen, notes);
    std::string carry;
    std::int64_t carryStart = 0;
    for (std::int64_t position = 0; position < size;) {
        std::string chunk;
        {
            HeldDay day(files.log, std::string());
            std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, size - position));
            chunk = day.log.readAt(position, want);
        }
        if (chunk.empty()) break;
        std::int64_t chunkStart = position;
        position += static_cast<std::int64_t>(chunk.size());
        std::string bytes = carry + chunk;
        std::int64_t base = carry.empty() ? chunkStart : carryStart;
        carry.clear();
        std::string rest;
        splitLines(bytes, base, position >= size, &rest, [&](std::int64_t start, const std::string& line) {
            walk.line(start, line, visit);
        });
        if (!rest.empty()) {
            carry = rest;
            carryStart = position - static_cast<std::int64_t>(rest.size());
        }
    }
    walk.finish(true);
}

namespace {

// The last n lines of the log, read backwards from its end; numbers unknown.
std::vector<Entry> tailByScan(const LogFiles& files, const HeldFile& log, std::int64_t size,
                              std::size_t n, Notes& notes) {
    std::int64_t from = size;
    std::string bytes;
    const std::int64_t block = 64 * 1024;
    while (from > 0) {
        std::int64_t start = std::max<std::int64_t>(0, from - block);
        bytes = log.readAt(start, static_cast<std::size_t>(from - start)) + bytes;
        from = start;
        std::size_t ends = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        if (ends > n) break;
    }
    std::vector<Entry> all;
    Walk walk(files, {}, 0, false, notes);
    std::vector<std::pair<std::int64_t, std::string>> lines;
    splitLines(bytes, from, true, nullptr, [&](std::int64_t start, const std::string& line) {
        lines.emplace_back(start, line);
    });
    // The first line is cut unless the read reached the file's start.
    std::size_t first = from > 0 && !lines.empty() ? 1 : 0;
    if (lines.size() - first > n) first = lines.size() - n;
    for (std::size_t i = first; i < lines.size(); ++i) {
        walk.line(lines[i].first, lines[i].second, [&](Entry& e) { all.push_back(e); });
    }
    return all;
}

// Whether records (absolute offsets) can be trusted against a log of that
// size: rising, inside it, the first at a line start (checked by caller).
bool recordsFit(const std::vector<std::int64_t>& records, std::int64_t size) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i] >= size || (i > 0 && records[i] < records[i - 1])) return false;
    }
    return true;
}

}  // namespace

std::vector<Entry> readTail(const LogFiles& files, std::size_t n, Notes& notes, std::int64_t* end,
                            std::int64_t* nextNumber) {
    HeldDay day(files.log, files.index);
    if (!day.log.isOpen()) {
        notes.add("cannot open " + files.log);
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
    std::int64_t take = std::min<std::int64_t>(static_cast<std::int64_t>(n), count);
    std::int64_t firstRecord = count - take;
    std::vector<std::int64_t> records =
        parseRecords(day.index.readAt(firstRecord * kRecordSize, static_cast<std::size_t>(take * kRecordSize)),
                     firstRecord, fileName(files.index), notes);
    bool fits = static_cast<std::int64_t>(records.size()) == take && recordsFit(records, size);
    std::string bytes;
    std::int64_t from = 0;
    if (fits && take > 0) {
        from = records.front();
        std::int64_t readFrom = from > 0 ? from - 1 : 0;
        bytes = day.log.readAt(readFrom, static_cast<std::size_t>(size - readFrom));
        if (from > 0) {
            fits = !bytes.empty() && bytes[0] == '\n';
            bytes.erase(0, 1);
        }
    }
    if (take == 0 && size > 0) {
        notes.add(fileName(files.index) + " is empty, but the log holds entries (its writes failed; a full disk?)");
        return tailByScan(files, day.log, size, n, notes);
    }
    if (!fits) {
        notes.add(fileName(files.index) + " does not match the log (its last records do not point at the starts of its last entries); the end of the log is found without it");
        return tailByScan(files, day.log, size, n, notes);
    }
    std::vector<Entry> all;
    Walk walk(files, records, firstRecord + 1, true, notes);
    splitLines(bytes, from, true, nullptr, [&](std::int64_t start, const std::string& line) {
        walk.line(start, line, [&](Entry& e) { all.push_back(e); });
    });
    walk.finish(true);
    if (!walk.indexHeld() || all.size() != records.size()) {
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
    bool scan = true;
    {
        HeldDay day(files.log, files.index);
        if (!day.log.isOpen()) {
            notes.add("cannot open " + files.log);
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
            std::int64_t take = std::min<std::int64_t>(static_cast<std::int64_t>(count) + 1, records - first + 1);
            std::vector<std::int64_t> r = parseRecords(
                day.index.readAt((first - 1) * kRecordSize, static_cast<std::size_t>(take * kRecordSize)),
                first - 1, fileName(files.index), notes);
            if (static_cast<std::int64_t>(r.size()) == take && recordsFit(r, size)) {
                std::int64_t from = r.front();
                std::int64_t to = static_cast<std::int64_t>(r.size()) > static_cast<std::int64_t>(count)
                                      ? r[count] : size;
                std::int64_t readFrom = from > 0 ? from - 1 : 0;
                std::string bytes = day.log.readAt(readFrom, static_cast<std::size_t>(to - readFrom));
                bool atLineStart = from == 0 || (!bytes.empty() && bytes[0] == '\n');
                if (from > 0 && !bytes.empty()) bytes.erase(0, 1);
                if (atLineStart) {
                    Walk walk(files, r, first, true, notes);
                    splitLines(bytes, from, true, nullptr, [&](std::int64_t start, const std::string& line) {
                        walk.line(start, line, [&](Entry& e) { found.push_back(e); });
                    });
                    if (walk.indexHeld()) scan = false;
                }
            }
            if (scan) {
                notes.add(fileName(files.index) + " does not match the log at entry " + std::to_string(first) +
                          "; the log is read from its start to find it");
            }
        }
    }
    if (!scan) {
        if (found.size() > count) found.resize(count);
        return found;
    }
    found.clear();
    LogFiles plain = files;
    plain.index.clear();
    Notes quiet;
    readAll(plain, quiet, [&](Entry& e) {
        if (e.number >= first && e.number < first + static_cast<std::int64_t>(count)) found.push_back(e);
    });
    return found;
}

Follower::Follower(LogFiles files, std::int64_t from, std::int64_t nextNumber)
    : files_(std::move(files)), position_(from), nextNumber_(nextNumber) {}

std::vector<Entry> Follower::poll(Notes& notes) {
    std::vector<Entry> entries;
    std::string bytes;
    {
        HeldDay day(files_.log, std::string());
        if (!day.log.isOpen()) return entries;
        std::int64_t size = day.log.size();
        if (size < position_) {
            notes.add(fileName(files_.log) + " became shorter; it is read again from its start");
            position_ = 0;
            nextNumber_ = 1;
        }
        if (size == position_) return entries;
        bytes = day.log.readAt(position_, static_cast<std::size_t>(size - position_));
    }
    Walk walk(files_, {}, nextNumber_, false, notes);
    std::string rest;
    splitLines(bytes, position_, false, &rest, [&](std::int64_t start, const std::string& line) {
        walk.line(start, line, [&](Entry& e) { entries.push_back(e); });
    });
    position_ += static_cast<std::int64_t>(bytes.size() - rest.size());
    nextNumber_ = walk.nextNumber();
    return entries;
}

}  // namespace kc::kclog
