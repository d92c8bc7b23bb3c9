// A log channel: appends one line per entry to the day's log file beside the
// host executable, and the line's offset to the day's index file. Writers of
// all threads and processes are ordered by opening both files exclusively.
#pragma once

#include <string>

namespace kc::log {

enum Level { LogError = 0, LogWarning = 1, LogInfo = 2 };

class EventLog {
public:
    // Derives the directory and the base names; reads kc_service.ini anew.
    EventLog();

    // Name cut to 80 characters, address to 255.
    void setIdentity(const char* name, const char* address);

    // detail null: the line has no detail field.
    void writeEntry(int level, const char* message, const char* detail = nullptr) const;

    // Tests watch entries as they are written (in this process only). The
    // observer is called after the files are written; null removes it.
    using Observer = void (*)(void* context, const EventLog& channel, int level,
                              const char* message, const char* detail);
    static void setObserver(Observer observer, void* context);

    const char* name() const { return name_; }
    const char* address() const { return address_; }
    const std::string& directory() const { return directory_; }
    const std::string& logBaseName() const { return logBaseName_; }
    const std::string& indexBaseName() const { return indexBaseName_; }

private:
    char name_[81];
    char address_[256];
    std::string logBaseName_;
    std::string indexBaseName_;
    std::string directory_;
};

}  // namespace kc::log
