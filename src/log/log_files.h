// Opening and writing the day's log and index files, and the messages printed
// to standard output when that fails (the log has no other place to report
// its own troubles).
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace kc::log::files {

// A writer waits up to 0.9 s for a file another writer holds: 90 tries, 10 ms
// apart. It asks every 10 ms rather than every 100 ms: the holder takes the
// file again within microseconds of releasing it, and a writer that asks
// seldom can miss every free moment under steady load and lose its entry.
constexpr int kOpenTries = 90;
constexpr int kRetryPauseMs = 10;

// Opens path exclusively, creating it when missing, in one open. Only a file
// held by another opener is tried again (up to tries times in all, a
// kRetryPauseMs pause after each failed try): nothing else that fails an
// open (a missing or unwritable directory, a full disk) clears by itself, so
// those fail at the first try. Returns the descriptor, or -1 with error set
// to the error number the last failed open left.
int openExclusively(const platform::FileOps& ops, const char* path, int tries, int& error);

// Writes all size bytes at the descriptor's position. False, with error set,
// when a write fails.
bool writeAll(const platform::FileOps& ops, int fd, const char* bytes, std::size_t size,
              int& error);

// "Can't open <path>,error <n>", without a line end.
void reportCantOpen(const char* path, int error);
// The text for a failed write of the log line, chosen by error number.
void reportWriteFailure(int error);

}  // namespace kc::log::files
