// Reads a day's log with its index. The log is the record of what happened;
// the index (one 12-byte record per entry: the entry's byte offset as ten
// digits and CR LF) only lets the reader seek straight to an entry. Where
// the two disagree the reader says so once and trusts the log, and where
// the index is missing it reads the log alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kc_log/log_entry.h"

namespace kc::kclog {

struct LogFiles {
    std::string log;
    std::string index;  // empty: none known
    Source source = Source::Protocol;
};

// What the reader found wrong with the files, each said once, and counts
// of garbled and torn lines with where the first of each was.
class Notes {
public:
    void add(const std::string& text);
    void garbled(const std::string& file, const Entry& entry);
    void torn(const std::string& file, const Entry& entry);
    // Every note, the counts last.
    std::vector<std::string> all() const;
    // Takes another reading's notes in after these (their counts added).
    void absorb(const Notes& other);

private:
    struct Count {
        std::int64_t count = 0;
        std::string first;
    };
    void countOne(Count& c, const std::string& file, const Entry& entry);
    std::vector<std::string> notes_;
    Count garbled_, torn_;
};

// "X.log.YYYYMMDD" gives "X.ndx.YYYYMMDD" (the index's name as the module
// derives it); empty when the name has no ".log." part.
std::string indexPathFor(const std::string& logPath);

// Every entry in file order, to visit.
void readAll(const LogFiles& files, Notes& notes, const std::function<void(Entry&)>& visit);

// The last n entries. *end: the log's size when read (where a follower
// goes on); *nextNumber: the number the next entry will have (0: unknown).
std::vector<Entry> readTail(const LogFiles& files, std::size_t n, Notes& notes,
                            std::int64_t* end = nullptr, std::int64_t* nextNumber = nullptr);

// count entries from entry number first (1 = the day's first).
std::vector<Entry> readRange(const LogFiles& files, std::int64_t first, std::size_t count,
                             Notes& notes);

// Reads what is appended to a log, a whole line at a time.
class Follower {
public:
    Follower(LogFiles files, std::int64_t from, std::int64_t nextNumber);
    // New complete entries since the last poll.
    std::vector<Entry> poll(Notes& notes);
    const LogFiles& files() const { return files_; }

private:
    LogFiles files_;
    std::int64_t position_;
    std::int64_t nextNumber_;
};

}  // namespace kc::kclog
