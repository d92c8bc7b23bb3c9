#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "process_stats.h"

namespace kc::bench {

std::int64_t processCpuMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto us = [](const timeval& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
    };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

std::int64_t residentKiB() {
    // The second number of statm is the resident set in pages.
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return -1;
    long size = 0, resident = 0;
    int read = std::fscanf(file, "%ld %ld", &size, &resident);
    std::fclose(file);
    if (read != 2) return -1;
    return static_cast<std::int64_t>(resident) * (sysconf(_SC_PAGESIZE) / 1024);
}

namespace {
// Entries of a /proc folder, without "." and "..".
std::int64_t entriesOf(const char* folder) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) return -1;
    std::int64_t count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}
}  // namespace

std::int64_t threadCount() { return entriesOf("/proc/self/task"); }

// Less the descriptor the folder walk itself holds open.
std::int64_t handleCount() {
    std::int64_t count = entriesOf("/proc/self/fd");
    return count > 0 ? count - 1 : count;
}

}  // namespace kc::bench
