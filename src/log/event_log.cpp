// Construction finds the files' names. writeEntry hands its entry to the
// process's writer (log/entry_writer.h) and goes on; the writer appends the
// entries waiting at once with one open of each file. Each file is opened
// exclusively for writing (readers may go on reading) and closed once per
// run of entries: no file stays open between runs, so other writers,
// threads and processes alike, get their turn.
//
// The index file is released before the log file. A writer therefore holds
// the index only while it holds the log, and whoever gets the log next always
// finds the index free; releasing them the other way round would let a second
// writer take the log, find the index still held and lose its entries.
#include "log/event_log.h"

#include <atomic>

#include <cerrno>

#include "log/entry_writer.h"
#include "log/log_files.h"
#include "log/log_line.h"
#include "log/log_names.h"
#include "log/messages.h"
#include "log/settings_file.h"
#include "platform/platform.h"
#include "common/text.h"

namespace kc::log {

namespace {

constexpr char kTraceSection[] = "TRACE";
constexpr char kLogFileNameKey[] = "LOG FILE NAME";
// Used only when the platform cannot give the executable's path.
constexpr char kFallbackExecutable[] = "kc_protocol";

constexpr std::size_t kPathBytes = 1024;
constexpr int kBaseNameChars = 1024;

std::string configuredLogBaseName(const std::string& directory) {
    SettingsFile settings;
    std::string path = directory + platform::pathSeparator + SettingsFile::kFileName;
    settings.load(path.c_str());
    char value[kBaseNameChars + 1];
    int count = kBaseNameChars;
    if (!settings.getValue(settings.findSection(kTraceSection), kLogFileNameKey, value, &count)) {
        return std::string();
    }
    return std::string(value);
}

// The observer and its context change together, and setObserver waits for
// a call in progress. Writers touch the lock only while an observer is set
// (in tests), so a module that is unloaded or a process that exits while a
// writer runs never meets a destroyed lock.
struct ObserverSlot {
    platform::Lock lock;
    std::atomic<bool> installed{false};
    EventLog::Observer observer = nullptr;
    void* context = nullptr;
};
ObserverSlot& observerSlot() {
    static ObserverSlot slot;
    return slot;
}

}  // namespace

EventLog::EventLog() : EventLog(platform::executablePath()) {}

EventLog::EventLog(const std::string& executablePath) {
    setIdentity(text::kDefaultChannelName, text::kDefaultChannelAddress);
    if (executablePath.empty()) {
        directory_ = ".";
        useBaseName(kFallbackExecutable);
        return;
    }
    directory_ = names::directoryOf(executablePath);
    const std::string configured = configuredLogBaseName(directory_);
    useBaseName(configured.empty() ? names::executableStem(executablePath) : configured);
}

void EventLog::useBaseName(const std::string& base) {
    logBaseName_ = base + ".log";
    indexBaseName_ = names::indexBaseNameOf(logBaseName_);
    logPathPrefix_ = names::dayPathPrefix(directory_, logBaseName_);
    indexPathPrefix_ = names::dayPathPrefix(directory_, indexBaseName_);
}

void EventLog::setIdentity(const char* name, const char* address) {
    text::copyCut(name_, name, sizeof name_ - 1);
    text::copyCut(address_, address, sizeof address_ - 1);
}

void EventLog::setObserver(Observer observer, void* context) {
    ObserverSlot& slot = observerSlot();
    platform::LockGuard guard(slot.lock);
    slot.observer = observer;
    slot.context = context;
    slot.installed.store(observer != nullptr);
}

void EventLog::notifyObserver(int level, const char* message, const char* detail) const {
    ObserverSlot& slot = observerSlot();
    if (!slot.installed.load()) return;
    platform::LockGuard guard(slot.lock);
    if (slot.observer != nullptr) slot.observer(slot.context, *this, level, message, detail);
}

EventLog EventLog::companion(const std::string& tag) const {
    EventLog other(*this);
    other.useBaseName(names::companionBaseName(logBaseName_, tag));
    return other;
}

std::int64_t EventLog::entriesOn(const platform::LocalTime& day) const {
    char indexPath[kPathBytes];
    if (!names::composeDayPath(indexPath, sizeof indexPath, indexPathPrefix_, day)) return -1;
    const platform::FileOps ops = platform::fileOps();
    int fd = ops.openRead(indexPath);
    if (fd < 0) return platform::lastError() == ENOENT ? 0 : -1;
    std::int64_t size = ops.seekEnd(fd);
    ops.close(fd);
    return size < 0 ? -1 : size / static_cast<std::int64_t>(kIndexRecordSize);
}

void EventLog::writeEntry(int level, const char* message, const char* detail) const {
    // One reading: the line's date and time and the files' day always agree.
    LineStamp stamp;
    stamp.time = platform::localTime();
    writer::PendingEntry entry;
    if (pendingEntry(stamp, level, message, detail, entry)) writer::handOver(std::move(entry));
    // Also for an entry the files did not take: the observer watches what the
    // system logs, not how the disk fared.
    notifyObserver(level, message, detail);
}

void EventLog::writeEntryAt(const LineStamp& stamp, int level, const char* message,
                            const char* detail) const {
    writer::PendingEntry entry;
    if (pendingEntry(stamp, level, message, detail, entry)) writer::writeNow(std::move(entry));
    notifyObserver(level, message, detail);
}

void EventLog::flush() { writer::flush(); }

bool EventLog::pendingEntry(const LineStamp& stamp, int level, const char* message,
                            const char* detail, writer::PendingEntry& entry) const {
    const platform::LocalTime& now = stamp.time;
    char logPath[kPathBytes];
    char indexPath[kPathBytes];
    if (!names::composeDayPath(logPath, sizeof logPath, logPathPrefix_, now)) {
        files::reportCantOpen(logPath, ENAMETOOLONG);
        return false;
    }
    if (!names::composeDayPath(indexPath, sizeof indexPath, indexPathPrefix_, now)) {
        files::reportCantOpen(indexPath, ENAMETOOLONG);
        return false;
    }
    entry.stamp = stamp;
    entry.level = level;
    entry.message = message != nullptr ? message : "";
    entry.hasDetail = detail != nullptr;
    if (detail != nullptr) entry.detail = detail;
    entry.name = name_;
    entry.address = address_;
    entry.logPath = logPath;
    entry.indexPath = indexPath;
    entry.channel = logPathPrefix_;
    return true;
}

}  // namespace kc::log
