// The replaceable sources behind the platform interface: the clock, the
// local time, the file operations and thread creation. Each defaults to the
// operating system's own; tests replace one to reach a path they cannot
// otherwise (a day change, a long interval, a full disk, a failed start).
#include <atomic>

#include "platform/platform.h"
#include "platform/system.h"

namespace kc::platform {

namespace {
std::atomic<ClockSource> clockSource{nullptr};
std::atomic<LocalTimeSource> localTimeSource{nullptr};
std::atomic<bool> threadStartFails{false};
FileOps currentFileOps = defaultFileOps();
}  // namespace

void setClockSource(ClockSource source) { clockSource = source; }
std::int32_t clockMs() {
    ClockSource source = clockSource.load();
    return source ? source() : monotonicMs();
}

void setLocalTimeSource(LocalTimeSource source) { localTimeSource = source; }
LocalTime localTime() {
    LocalTimeSource source = localTimeSource.load();
    return source ? source() : systemLocalTime();
}

void setThreadStartFailure(bool fail) { threadStartFails = fail; }
bool threadStartFailing() { return threadStartFails.load(); }

const FileOps& fileOps() { return currentFileOps; }
void setFileOps(const FileOps& ops) { currentFileOps = ops; }

}  // namespace kc::platform
