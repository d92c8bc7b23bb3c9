// Construction finds the files' names; writeEntry holds the day's log file
// and then its index file exclusively while it appends the line and its
// offset record. Each file is opened once (the same open creates it when
// missing) and closed once per entry: no file stays open between entries,
// so other writers, threads and processes alike, get their turn.
//
// The index file is released before the log file. A writer therefore holds
// the index only while it holds the log, and whoever gets the log next always
// finds the index free; releasing them the other way round would let a second
// writer take the log, find the index still held and lose its entry. Some
// other program may hold either file all the same: then neither stays open
// and both are tried again after a pause, up to the tries of one open. Only a
// held file is tried again: whatever else fails an open does not clear within
// the tries, and retrying it would only keep the caller waiting.
#include "log/event_log.h"

#include <atomic>

#include <cerrno>

#include "common/fair_lock.h"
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
constexpr std::size_t kLineBytes = 16384;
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
// Writers of this process take turns here before they take the files. The
// files' exclusive opens order writers of different processes; two threads
// of one process that met at an open would otherwise each wait out a whole
// retry pause for a hold that lasts microseconds, which is what limited many
// instances in one host. (No writer outlives the module: the protocol thread
// ends before its module is unloaded, and on Windows the process's other
// threads are gone before its statics are destroyed at exit.)
FairLock& processWriters() {
    static FairLock lock;
    return lock;
}

ObserverSlot& observerSlot() {
    static ObserverSlot slot;
    return slot;
}

// Appends the line at the log's end and its offset to the index.
void appendEntry(const platform::FileOps& ops, const files::DayFiles& files, const char* name,
                 const char* address, const LineStamp& stamp, int level,
                 const char* message, const char* detail) {
    // The entry starts at the log's end. Without that position the line would
    // go to the file's start, over the first entry, so nothing is written.
    std::int64_t offset = ops.seekEnd(files.log);
    if (offset < 0) {
        files::reportWriteFailure(platform::lastError());
        return;
    }
    int error = 0;
    char line[kLineBytes];
    std::size_t length =
        formatLogLine(line, sizeof line, name, address, stamp, level, message, detail);
    if (!files::writeAll(ops, files.log, line, length, error)) files::reportWriteFailure(error);

    // The record goes in even when the line failed: it still marks where
    // this entry's line belongs.
    char record[32];
    std::size_t recordLength = formatIndexRecord(record, sizeof record, offset);
    if (ops.seekEnd(files.index) >= 0) files::writeAll(ops, files.index, record, recordLength, error);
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
    const std::string& name = logBaseName_;
    const bool dotLog = name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0;
    const std::string base = dotLog ? name.substr(0, name.size() - 4) : name;
    other.useBaseName(base + "." + tag);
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
    appendToFiles(stamp, level, message, detail);
    // Also for an entry the files did not take: the observer watches what the
    // system logs, not how the disk fared.
    notifyObserver(level, message, detail);
}

void EventLog::writeEntryAt(const LineStamp& stamp, int level, const char* message,
                            const char* detail) const {
    appendToFiles(stamp, level, message, detail);
    notifyObserver(level, message, detail);
}

void EventLog::appendToFiles(const LineStamp& stamp, int level, const char* message,
                             const char* detail) const {
    const platform::LocalTime& now = stamp.time;
    char logPath[kPathBytes];
    char indexPath[kPathBytes];
    if (!names::composeDayPath(logPath, sizeof logPath, logPathPrefix_, now)) {
        files::reportCantOpen(logPath, ENAMETOOLONG);
        return;
    }
    if (!names::composeDayPath(indexPath, sizeof indexPath, indexPathPrefix_, now)) {
        files::reportCantOpen(indexPath, ENAMETOOLONG);
        return;
    }

    const platform::FileOps ops = platform::fileOps();
    // Each try opens both files in one turn of this process's writers. A file
    // that another program holds (a backup, an editor) is waited for outside
    // the turn, so the other instances of this process write meanwhile and
    // their waits for that program overlap instead of adding up.
    files::DayFiles files;
    for (int tries = 1;; ++tries) {
        {
            FairLock::Guard turn(processWriters());
            const int opened = files.open(ops, logPath, indexPath);
            if (opened == 0) {
                appendEntry(ops, files, name_, address_, stamp, level, message, detail);
                files.close(ops);
                return;
            }
            if (opened != platform::kFileHeld) {
                files::reportCantOpen(files.failedPath, files.error);
                return;
            }
        }
        platform::sleepMs(files::kRetryPauseMs);
        if (tries >= files::kOpenTries) {
            files::reportCantOpen(files.failedPath, files.error);
            return;
        }
    }
}

}  // namespace kc::log
