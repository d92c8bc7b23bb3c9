#include "sim_machine.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

namespace kc::simulation {

namespace {

// One machine per process: the system-call table has one set of slots.
struct Machine {
    std::atomic<std::int64_t> nowMs{0};
    std::atomic<std::int64_t> wallOffsetMs{0};  // local wall clock minus the clock
    std::string executable;
    std::mutex jumpMutex;
    std::function<bool()> quiet;
    std::function<std::int64_t()> nextEvent;
    std::atomic<bool> jumps{true};
    std::atomic<int> trouble{0};
    std::atomic<std::int64_t> troubleUntil{0};
    std::atomic<bool> troubleSeen{false};
    std::atomic<bool> diskWasFull{false};
    std::atomic<bool> failThreadStart{false};
    std::atomic<long> counts[kSlotCount] = {};
    std::atomic<int> failSlot{-1};
    std::atomic<long> failAt{0};
    std::atomic<int> failError{0};
    std::atomic<bool> injected{false};
    std::atomic<unsigned> sleeps{0};
    platform::SystemCalls system;
};
Machine* machine = nullptr;

// The module's own threads (started through the table) live on the
// simulated clock: their sleeps move it. Every other thread (the host's)
// waits in a sleep for that clock to move on: were its waits to move the
// clock too, a host thread looping on a flag would turn the protocol
// thread's real work into simulated seconds, and a stop would seem to take
// far longer than it does.
thread_local bool moduleThread = false;

struct Started {
    platform::ThreadEntry entry;
    void* argument;
};

void startedEntry(void* raw) {
    Started started = *static_cast<Started*>(raw);
    delete static_cast<Started*>(raw);
    moduleThread = true;
    started.entry(started.argument);
}

// Counts the call; true when this one is to fail.
bool failHere(int slot) {
    long n = machine->counts[slot].fetch_add(1) + 1;
    if (machine->failSlot.load() == slot && machine->failAt.load() == n) {
        machine->injected = true;
        platform::setLastError(machine->failError.load());
        return true;
    }
    return false;
}

FileTrouble trouble() {
    if (machine->nowMs.load() >= machine->troubleUntil.load()) return FileTrouble::None;
    FileTrouble t = static_cast<FileTrouble>(machine->trouble.load());
    if (t != FileTrouble::None) machine->troubleSeen = true;
    return t;
}

std::int64_t clockMs() { return machine->nowMs.load(); }

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

platform::LocalTime localTime() {
    std::int64_t wall = machine->nowMs.load() + machine->wallOffsetMs.load();
    std::int64_t days = wall / 86400000;
    std::int64_t inDay = wall % 86400000;
    platform::LocalTime t{};
    civilFromDays(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(inDay / 3600000);
    t.minute = static_cast<int>(inDay / 60000 % 60);
    t.second = static_cast<int>(inDay / 1000 % 60);
    t.millisecond = static_cast<int>(inDay % 1000);
    return t;
}

void sleepMs(int milliseconds) {
    if (!moduleThread) {
        // Waits for the module's clock to pass the pause, but only briefly
        // in real time: the module's thread may be waiting for a lock this
        // thread holds through its pause (a flag query does so).
        const std::int64_t until = machine->nowMs.load() + milliseconds;
        const auto realLimit = std::chrono::steady_clock::now() +
                               std::chrono::microseconds(500 + 100 * static_cast<std::int64_t>(milliseconds));
        do {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        } while (machine->nowMs.load() < until && std::chrono::steady_clock::now() < realLimit);
        return;
    }
    std::int64_t now = machine->nowMs.fetch_add(milliseconds) + milliseconds;
    if (machine->jumps.load()) {
        std::lock_guard<std::mutex> guard(machine->jumpMutex);
        if (machine->quiet && machine->quiet()) {
            std::int64_t next = machine->nextEvent();
            std::int64_t seen = now;
            while (next > seen && !machine->nowMs.compare_exchange_weak(seen, next)) {
            }
        }
    }
    // Let the other threads run now and then, as a real pause does.
    if (machine->sleeps.fetch_add(1) % 64 == 0) std::this_thread::yield();
}

std::uintptr_t startThread(platform::ThreadEntry entry, void* argument) {
    if (failHere(kStartThread) || machine->failThreadStart.exchange(false)) return 0;
    auto* started = new Started{entry, argument};
    std::uintptr_t mark = machine->system.startThread(&startedEntry, started);
    if (mark == 0) delete started;
    return mark;
}

int openExclusive(const char* path, bool create) {
    if (failHere(kOpenExclusive)) return -1;
    switch (trouble()) {
    case FileTrouble::NotWritable:
        platform::setLastError(EACCES);
        return -1;
    case FileTrouble::HeldByOther:
        platform::setLastError(EACCES);
        return platform::kFileHeld;
    default:
        return machine->system.files.openExclusive(path, create);
    }
}

int openRead(const char* path) {
    if (failHere(kOpenRead)) return -1;
    return machine->system.files.openRead(path);
}

int readFile(int fd, void* buffer, unsigned count) {
    if (failHere(kRead)) return -1;
    return machine->system.files.read(fd, buffer, count);
}

int writeFile(int fd, const void* buffer, unsigned count) {
    if (failHere(kWrite)) return -1;
    if (trouble() == FileTrouble::DiskFull) {
        // A full disk takes part of a write, then nothing.
        machine->diskWasFull = true;
        if (count <= 1) {
            platform::setLastError(ENOSPC);
            return -1;
        }
        return machine->system.files.write(fd, buffer, count / 2);
    }
    return machine->system.files.write(fd, buffer, count);
}

std::int64_t seekEnd(int fd) {
    if (failHere(kSeekEnd)) return -1;
    return machine->system.files.seekEnd(fd);
}

int closeFile(int fd) {
    if (failHere(kClose)) {
        // The descriptor is closed all the same, as a failed close leaves it.
        machine->system.files.close(fd);
        return -1;
    }
    return machine->system.files.close(fd);
}

std::int64_t seek(int fd, std::int64_t offset, int whence) {
    if (failHere(kSeek)) return -1;
    return machine->system.files.seek(fd, offset, whence);
}

int openAppend(const char* path) {
    if (failHere(kOpenAppend)) return -1;
    if (trouble() == FileTrouble::NotWritable) {
        platform::setLastError(EACCES);
        return -1;
    }
    return machine->system.files.openAppend(path);
}

int kindOf(const char* path) {
    if (failHere(kKindOf)) return -1;
    return machine->system.files.kindOf(path);
}

std::string executablePath() { return machine->executable; }

}  // namespace

const char* slotName(int slot) {
    static const char* const names[kSlotCount] = {"startThread", "openExclusive", "openRead",
                                                  "read",        "write",         "seekEnd",
                                                  "close",       "seek",          "openAppend",
                                                  "kindOf"};
    return slot >= 0 && slot < kSlotCount ? names[slot] : "?";
}

SimMachine::SimMachine(std::int64_t startMs, std::int64_t wallStartMs, const std::string& logFolder) {
    machine = new Machine();
    machine->system = platform::systemCalls();
    machine->nowMs = startMs;
    machine->wallOffsetMs = wallStartMs - startMs;
    const std::string real = platform::defaultSystemCalls().executablePath();
    std::size_t cut = real.size();
    while (cut > 0 && !platform::endsDirectoryPart(real[cut - 1])) --cut;
    machine->executable = logFolder + real.substr(cut);
    platform::SystemCalls calls = machine->system;
    calls.clockMs = &clockMs;
    calls.localTime = &localTime;
    calls.sleepMs = &sleepMs;
    calls.startThread = &startThread;
    calls.files = platform::FileOps{&openExclusive, &openRead, &readFile, &writeFile, &seekEnd,
                                    &closeFile,     &seek,     &openAppend, &kindOf};
    calls.executablePath = &executablePath;
    platform::setSystemCalls(calls);
}

SimMachine::~SimMachine() {
    platform::setSystemCalls(machine->system);
    delete machine;
    machine = nullptr;
}

std::int64_t SimMachine::now() const { return machine->nowMs.load(); }
void SimMachine::advance(std::int64_t ms) { machine->nowMs += ms; }
void SimMachine::shiftWallClock(std::int64_t ms) { machine->wallOffsetMs += ms; }

void SimMachine::setIdleJump(std::function<bool()> quiet, std::function<std::int64_t()> nextEvent) {
    std::lock_guard<std::mutex> guard(machine->jumpMutex);
    machine->quiet = std::move(quiet);
    machine->nextEvent = std::move(nextEvent);
}

void SimMachine::allowJumps(bool allowed) { machine->jumps = allowed; }
void SimMachine::setFileTrouble(FileTrouble t, std::int64_t untilMs) {
    machine->trouble = static_cast<int>(t);
    machine->troubleUntil = untilMs;
}
bool SimMachine::takeTroubleSeen() { return machine->troubleSeen.exchange(false); }
bool SimMachine::troubleNow() const {
    return machine->nowMs.load() < machine->troubleUntil.load() && machine->trouble.load() != 0;
}
bool SimMachine::diskWasFull() const { return machine->diskWasFull.load(); }
void SimMachine::failNextThreadStart() { machine->failThreadStart = true; }

void SimMachine::failInTurn(int slot, long n, int errorNumber) {
    machine->failSlot = slot;
    machine->failAt = n;
    machine->failError = errorNumber;
    machine->injected = false;
}

long SimMachine::calls(int slot) const { return machine->counts[slot].load(); }

void SimMachine::resetCounts() {
    for (auto& c : machine->counts) c = 0;
}

bool SimMachine::injected() const { return machine->injected.load(); }

}  // namespace kc::simulation
