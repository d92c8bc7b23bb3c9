// The machine under a simulated hotel: the module's system-call table on a
// clock of the simulation's own. Sleeps move the clock at once; while the
// world says that nothing can happen before its next event, a sleep jumps
// the clock to that event (a quiet night passes in a few turns instead of
// millions). The local time follows the clock through a wall-clock offset
// that the run moves (daylight saving in both directions, a clock set
// back). File calls can be made to fail for a while (the log folder not
// writable, the day's files held by another program, a full disk), the
// next thread start can fail, and any slot's nth call can fail (the sweep).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace kc::simulation {

// The slots the sweep counts and fails, in table order.
enum Slot {
    kStartThread,
    kOpenExclusive,
    kOpenRead,
    kRead,
    kWrite,
    kSeekEnd,
    kClose,
    kSeek,
    kOpenAppend,
    kKindOf,
    kSlotCount
};
const char* slotName(int slot);
// The errors a failing file slot gives, in turn (errno values).
constexpr int kFileErrors[] = {5 /*EIO*/, 28 /*ENOSPC*/, 13 /*EACCES*/, 24 /*EMFILE*/};
constexpr int kFileErrorCount = 4;

// What the files do for a while.
enum class FileTrouble { None, NotWritable, HeldByOther, DiskFull };

class SimMachine {
public:
    // startMs: the clock's start; wallStartMs: the local wall clock then
    // (milliseconds since 1970 in local time). logFolder gets the logs.
    SimMachine(std::int64_t startMs, std::int64_t wallStartMs, const std::string& logFolder);
    ~SimMachine();  // the system's own calls again
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;

    std::int64_t now() const;
    void advance(std::int64_t ms);
    void shiftWallClock(std::int64_t ms);  // daylight saving, a clock set back

    // When nothing can happen before nextEvent() while quiet() holds, the
    // sleeps jump there. Both are asked on the sleeping thread.
    void setIdleJump(std::function<bool()> quiet, std::function<std::int64_t()> nextEvent);
    void allowJumps(bool allowed);

    // Trouble with the files until the clock reaches untilMs.
    void setFileTrouble(FileTrouble trouble, std::int64_t untilMs);
    // Whether the files were in trouble since the last call.
    bool takeTroubleSeen();
    // Whether the files are in trouble now, and whether a full disk ever was.
    bool troubleNow() const;
    bool diskWasFull() const;
    void failNextThreadStart();

    // The sweep: counts each slot's calls; fails the nth call of slot
    // (1 for the first; 0 none), file slots with errorNumber.
    void failInTurn(int slot, long n, int errorNumber);
    long calls(int slot) const;
    void resetCounts();
    bool injected() const;  // the planned failure happened
};

}  // namespace kc::simulation
