// How long the protocol module's threads wait for the day's log files.
// The log opens each file exclusively and, when another writer holds it,
// pauses and tries again; the wait of one open runs from its first refusal
// to the open that succeeds. On POSIX the bench program puts its own flock
// in front of the C library's (the protocol module's calls bind to the
// program's export), which counts the exclusive locks and their refusals and
// times each wait on the thread that waits. Elsewhere nothing is counted.
#pragma once

#include <cstdint>

namespace kc::bench {

struct LogWaits {
    std::int64_t locks = 0;     // exclusive locks asked for
    std::int64_t refusals = 0;  // of them, refused because another writer held the file
    std::int64_t waits = 0;     // opens that waited (one or more refusals, then the lock)
    std::int64_t waitNs = 0;    // their time, first refusal to lock
};

// False where the platform gives no counts.
bool logWaitsCounted();
LogWaits logWaits();

inline LogWaits operator-(const LogWaits& a, const LogWaits& b) {
    return {a.locks - b.locks, a.refusals - b.refusals, a.waits - b.waits, a.waitNs - b.waitNs};
}

}  // namespace kc::bench
