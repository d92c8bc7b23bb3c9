#include "kc_log/held_file.h"

#include <cerrno>
#include <mutex>
#include <set>

#include "platform/platform.h"

namespace kc::kclog {
namespace {

// Files that could not be had exclusively and were read shared instead (a
// read-only copy, a folder without write rights): asked only once.
std::mutex sharedOnlyMutex;
std::set<std::string> sharedOnly;

bool knownSharedOnly(const std::string& path) {
    std::lock_guard<std::mutex> guard(sharedOnlyMutex);
    return sharedOnly.count(path) != 0;
}

void rememberSharedOnly(const std::string& path) {
    std::lock_guard<std::mutex> guard(sharedOnlyMutex);
    sharedOnly.insert(path);
}

}  // namespace

HeldFile::~HeldFile() { close(); }

bool HeldFile::open(const std::string& path, int tries, int pauseMs) {
    close();
    // Only a regular file: a folder has no bytes to read, and a named pipe
    // would hold the open until something writes to it.
    if (!isRegularFile(path)) return false;
    const platform::FileOps ops = platform::fileOps();
    const bool shared = knownSharedOnly(path);
    for (int i = 0; i < tries && !shared; ++i) {
        fd_ = ops.openExclusive(path.c_str(), false);
        if (fd_ >= 0) return true;
        if (platform::lastError() == ENOENT) return false;
        platform::sleepMs(pauseMs);
    }
    fd_ = ops.openRead(path.c_str());
    if (fd_ >= 0 && !shared) rememberSharedOnly(path);
    return fd_ >= 0;
}

void HeldFile::close() {
    if (fd_ >= 0) platform::fileOps().close(fd_);
    fd_ = -1;
}

std::int64_t HeldFile::size() const {
    if (fd_ < 0) return 0;
    std::int64_t end = platform::fileOps().seek(fd_, 0, 2);
    return end < 0 ? 0 : end;
}

std::string HeldFile::readAt(std::int64_t offset, std::size_t count) const {
    std::string bytes;
    if (fd_ < 0 || platform::fileOps().seek(fd_, offset, 0) != offset) return bytes;
    bytes.resize(count);
    std::size_t got = 0;
    while (got < count) {
        std::size_t chunk = count - got > (1u << 24) ? (1u << 24) : count - got;
        int n = platform::fileOps().read(fd_, &bytes[got], static_cast<unsigned>(chunk));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

HeldDay::HeldDay(const std::string& logPath, const std::string& indexPath) {
    // A writer holds the log for a few milliseconds; the index only from its
    // log's close to its own, a moment.
    log.open(logPath, 50, 10);
    if (!indexPath.empty()) index.open(indexPath, 20, 1);
}

bool fileExists(const std::string& path) {
    return platform::fileOps().kindOf(path.c_str()) != platform::kNoFile;
}

bool isRegularFile(const std::string& path) {
    return platform::fileOps().kindOf(path.c_str()) == platform::kRegularFile;
}

std::string whatIsWrongWith(const std::string& path) {
    switch (platform::fileOps().kindOf(path.c_str())) {
        case platform::kRegularFile: return std::string();
        case platform::kNoFile: return "there is no such file";
        case platform::kFolder: return "it is a folder, not a file";
        default: return "it is not a regular file";
    }
}

}  // namespace kc::kclog
