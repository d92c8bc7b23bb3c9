// Opening and writing the day's log and index files, and the messages printed
// to standard output when that fails (the log has no other place to report
// its own troubles).
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace kc::log::files {

// A writer waits up to 0.9 s for a file another writer holds: 90 tries, a
// 10 ms pause after each held one. It asks every 10 ms rather than every 100 ms: the holder takes the
// file again within microseconds of releasing it, and a writer that asks
// seldom can miss every free moment under steady load and lose its entry.
constexpr int kOpenTries = 90;
constexpr int kRetryPauseMs = 10;

// The day's log and index file, held exclusively as a pair while an entry is
// appended.
struct DayFiles {
    int log = -1;
    int index = -1;
    // After a failed open: the path that failed and the error number it left.
    const char* failedPath = nullptr;
    int error = 0;

    // Opens the log, then the index, each once and exclusively, creating them
    // when missing. 0 when both are open. Otherwise neither is left open and
    // the result is platform::kFileHeld when another opener holds the file
    // that failed (the one failure that clears by itself), else -1.
    int open(const platform::FileOps& ops, const char* logPath, const char* indexPath);
    // Releases the index before the log.
    void close(const platform::FileOps& ops);
};

// Writes all size bytes at the descriptor's position. False, with error set,
// when a write fails.
bool writeAll(const platform::FileOps& ops, int fd, const char* bytes, std::size_t size,
              int& error);

// "Can't open <path>,error <n>", without a line end.
void reportCantOpen(const char* path, int error);
// The text for a failed write of the log line, chosen by error number.
void reportWriteFailure(int error);

}  // namespace kc::log::files
