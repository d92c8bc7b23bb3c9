#include "log/log_files.h"

#include <cerrno>
#include <cstdio>

#include "log/messages.h"

namespace kc::log::files {

int openExclusively(const platform::FileOps& ops, const char* path, int tries, int& error) {
    error = 0;
    for (int attempt = 0; attempt < tries; ++attempt) {
        int fd = ops.openExclusive(path, true);
        if (fd >= 0) return fd;
        error = platform::lastError();
        if (fd != platform::kFileHeld) return -1;
        platform::sleepMs(kRetryPauseMs);
    }
    return -1;
}

bool writeAll(const platform::FileOps& ops, int fd, const char* bytes, std::size_t size,
              int& error) {
    while (size > 0) {
        int written = ops.write(fd, bytes, static_cast<unsigned>(size));
        if (written <= 0) {
            error = platform::lastError();
            return false;
        }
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
