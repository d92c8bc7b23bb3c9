/*
 * Opens, fills and releases a pair of files and prints what went wrong. An open takes the log
 * first and the index second, and a failure of either leaves both descriptors at -1. Writing is a
 * separate step that hands its error number back through a reference, and the two report functions
 * only print the number they are given.
 */
#include "log/log_files.h"

#include <cerrno>
#include <cstdio>

#include "log/messages.h"

namespace kc::log::files {

namespace {

// fd := the descriptor, or -1. Returns 0, platform::kFileHeld or -1.
int openOne(const platform::FileOps& ops, const char* path, int& fd) {
    fd = ops.openExclusive(path, true);
    if (fd >= 0) return 0;
    const int result = fd == platform::kFileHeld ? platform::kFileHeld : -1;
    // close() tests for descriptors of 0 and above, so the held code must not stay in fd.
    fd = -1;
    return result;
}

}  // namespace

int DayFiles::open(const platform::FileOps& ops, const char* logPath, const char* indexPath) {
    failedPath = logPath;
    int result = openOne(ops, logPath, log);
    if (result == 0) {
        failedPath = indexPath;
        result = openOne(ops, indexPath, index);
        if (result == 0) return 0;
    }
    error = platform::lastError();  // before the close below can change it
    // If the index failed, this releases the log already taken; if the log failed, nothing is
    // closed.
    close(ops);
    return result;
}

void DayFiles::close(const platform::FileOps& ops) {
    if (index >= 0) ops.close(index);
    if (log >= 0) ops.close(log);
    index = log = -1;
}

bool writeAll(const platform::FileOps& ops, int fd, const char* bytes, std::size_t size,
              int& error) {
    while (size > 0) {
        int written = ops.write(fd, bytes, static_cast<unsigned>(size));
        // Zero counts as a failure too: with no progress the loop would never end.
        if (written <= 0) {
            error = platform::lastError();
            return false;
        }
        // The step never exceeds size, which is unsigned and would wrap. With 100 bytes and a
        // first write of 60, the second pass writes 40.
        std::size_t step = static_cast<std::size_t>(written) < size
                               ? static_cast<std::size_t>(written)
                               : size;
        bytes += step;
        size -= step;
    }
    return true;
}

void reportCantOpen(const char* path, int error) {
    std::printf(text::kCantOpenFormat, path, error);
    std::fflush(stdout);
}

void reportWriteFailure(int error) {
    switch (error) {
        case EBADF:
            std::printf(text::kBadFileDescriptorFormat, error);
            break;
        case EINVAL:
            std::printf(text::kInvalidParameterFormat, error);
            break;
        case ENOSPC:
            std::printf(text::kNoSpaceFormat, error);
            break;
        default:
            std::printf(text::kUnexpectedErrorFormat, error);
            break;
    }
    std::fflush(stdout);
}

}  // namespace kc::log::files
