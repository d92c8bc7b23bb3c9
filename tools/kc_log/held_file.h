// Reading a day's files while the module may be writing them. The module's
// writers open the log, then the index, each exclusively, and a writer that
// finds the index taken loses its entry. So the reader takes the two files
// the same way, log first, holds them only for one quick read, and falls back
// to a shared read-only open when it cannot have them (a read-only copy, a
// writer that keeps them): then it reads what is there.
#pragma once

#include <cstdint>
#include <string>

namespace kc::kclog {

class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // tries exclusive opens, pauseMs apart, then the shared one. False when
    // the file cannot be opened at all (missing), or is not a regular file.
    bool open(const std::string& path, int tries, int pauseMs);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    std::int64_t size() const;
    // Up to count bytes from offset; fewer at the end of the file.
    std::string readAt(std::int64_t offset, std::size_t count) const;

private:
    int fd_ = -1;
};

// The two files of one day, taken as a writer takes them (log, then index)
// and given back in the writer's order. Either may be missing.
class HeldDay {
public:
    HeldDay(const std::string& logPath, const std::string& indexPath);
    HeldFile log;
    HeldFile index;
};

bool fileExists(const std::string& path);
bool isRegularFile(const std::string& path);
// Empty for a regular file; otherwise why path cannot be read as one.
std::string whatIsWrongWith(const std::string& path);

}  // namespace kc::kclog
