// A log channel: appends one line per entry to the day's log file beside the
// host executable, and the line's offset to the day's index file. Writers of
// all threads and processes are ordered by opening both files exclusively
// for writing; readers may keep them open meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "log/entry_writer.h"
#include "log/log_line.h"

namespace kc::log {

enum Level { LogError = 0, LogWarning = 1, LogInfo = 2 };

class EventLog {
public:
    // Derives the directory and the base names from the process's own
    // executable; reads kc_service.ini anew.
    EventLog();

    // The same for an executable at executablePath: its directory holds
    // kc_service.ini and the files. Tests use it to keep their files apart.
    explicit EventLog(const std::string& executablePath);

    // A channel of another module's own files beside this channel's: the
    // same folder, and this channel's base name with "." and tag after it
    // ("Host.log" and tag "kc_comm_tcp" give "Host.kc_comm_tcp.log.YYYYMMDD"
    // and "Host.kc_comm_tcp.ndx.YYYYMMDD"). A base name too long for those
    // names is cut so that they can be made (names::companionBaseName).
    EventLog companion(const std::string& tag) const;

    // Name cut to 80 characters, address to 255.
    void setIdentity(const char* name, const char* address);

    // detail null: the line has no detail field. Never fails towards the
    // caller; the log's own troubles go to standard output. The entry is
    // handed to the process's log writer and the call returns: it reaches
    // the files soon after, in the order of the calls (flush waits for it).
    void writeEntry(int level, const char* message, const char* detail = nullptr) const;

    // The same for an event that happened at stamp (its day names the
    // files), with the stamp's milliseconds and order in the time column,
    // written on the calling thread before the call returns (the TCP
    // module's log has a writer thread of its own).
    void writeEntryAt(const LineStamp& stamp, int level, const char* message,
                      const char* detail = nullptr) const;

    // Returns once every entry this module's channels handed over before
    // the call is in the files or given up: a stop and a delete call it, so
    // that nothing is left waiting when the host unloads the module.
    static void flush();

    // How many entries the day's index holds now (its records), -1 when it
    // cannot be read. A companion log's line gives it as its order.
    std::int64_t entriesOn(const platform::LocalTime& day) const;

    // Tests watch entries as they are written (in this process only). The
    // observer is called once the entry is handed to the writer (writeEntry)
    // or written (writeEntryAt), also when the files cannot take it; null
    // removes it. Safe
    // to call while other threads write: once it returns, the previous
    // observer is no longer running and will not be called again. An
    // observer must not write entries or set the observer itself.
    using Observer = void (*)(void* context, const EventLog& channel, int level,
                              const char* message, const char* detail);
    static void setObserver(Observer observer, void* context);

    const char* name() const { return name_; }
    const char* address() const { return address_; }
    const std::string& directory() const { return directory_; }
    const std::string& logBaseName() const { return logBaseName_; }
    const std::string& indexBaseName() const { return indexBaseName_; }

private:
    // The two base names and day-path prefixes from base (without ".log")
    // in directory_.
    void useBaseName(const std::string& base);
    // The entry with its day's paths; false (reported) when a path is too long.
    bool pendingEntry(const LineStamp& stamp, int level, const char* message, const char* detail,
                      writer::PendingEntry& entry) const;
    void notifyObserver(int level, const char* message, const char* detail) const;

    char name_[81];
    char address_[256];
    std::string logBaseName_;
    std::string indexBaseName_;
    std::string directory_;
    // Directory and base names joined, made once: only the day changes.
    std::string logPathPrefix_;
    std::string indexPathPrefix_;
};

}  // namespace kc::log
