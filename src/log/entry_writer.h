// The process's writer of log entries. A thread that logs hands its entry
// over and goes on; one writer thread takes every entry waiting at that
// moment and appends them with one open of the day's files (a group
// commit), in the order they were handed over. Nothing held by the disk or
// by another program ever keeps a logging thread waiting.
#pragma once

#include <cstddef>
#include <string>

#include "log/log_line.h"

namespace kc::log::writer {

// Entries waiting for the files at most; an entry beyond them (a file held
// for seconds under full load) is counted as not written.
constexpr std::size_t kMaxWaiting = 4096;

// One entry with everything its line needs, copied: the channel that wrote
// it may be gone by the time it reaches the files.
struct PendingEntry {
    LineStamp stamp;
    int level = 0;
    std::string message;
    std::string detail;
    bool hasDetail = false;
    std::string name;
    std::string address;
    // The day's two files, and the channel's prefix of them (entries not
    // written are counted by channel, whatever their day).
    std::string logPath;
    std::string indexPath;
    std::string channel;
};

// Queues the entry and returns. The writer thread is started when none
// runs; when no thread can be started, the caller writes the entries itself.
void handOver(PendingEntry&& entry);

// Appends the entry to its files now, on the calling thread, in turn with
// the writer thread (the TCP module's own writer thread uses it). An entry
// that cannot be written is reported, not counted.
void writeNow(PendingEntry&& entry);

// Returns once every entry handed over before the call has reached its
// files or been given up (at most the tries of one open for each file
// another program holds).
void flush();

}  // namespace kc::log::writer
