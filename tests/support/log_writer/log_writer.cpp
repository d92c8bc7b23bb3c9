// Many processes writing into the same day's log and index files.
//   kc_log_writer --spawn N [--count C] [--pause MS]
//       starts N copies of itself as writers into a fresh folder beside the
//       program, waits for them and checks the files: exit 0 when every line
//       and every index record is there, 1 otherwise.
//   kc_log_writer --write FOLDER ID COUNT PAUSE
//       one writer: COUNT entries as "writer<ID>", PAUSE ms apart.
//   kc_log_writer --hold PATH MS
//       opens PATH as a log writer does (exclusively, trying for up to 10 s),
//       holds it MS milliseconds and lets it go: another process that holds
//       the log file, for the tests of a log that cannot be written.
// The writers' clock stands still at one instant, so the test never straddles
// midnight.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "contention_check.h"
#include "fixed_local_time.h"
#include "log/event_log.h"
#include "platform/platform.h"
#include "spawn.h"

namespace {

using kc::platform::LocalTime;

const LocalTime kWriteTime{2024, 1, 31, 12, 0, 0};
const char kDay[] = ".20240131";
const std::string sep(1, kc::platform::pathSeparator);
// The build the bench rows name: the log's files are ordered by flock on
// POSIX and by share modes on Windows, so the figures are the platform's.
#if defined(_WIN32)
const char* const kBuild = sizeof(void*) == 8 ? "win64" : "win32";
#else
const char kBuild[] = "native";
#endif

int write(const std::string& folder, int id, int count, int pauseMs) {
    kc::test::FixedLocalTime day(kWriteTime);
    kc::log::EventLog log(folder + sep + "writer.exe");
    log.setIdentity(("writer" + std::to_string(id)).c_str(), "contention");
    for (int i = 0; i < count; ++i) {
        log.writeEntry(kc::log::LogInfo, "entry", (std::to_string(id) + ":" + std::to_string(i)).c_str());
        if (pauseMs > 0) kc::platform::sleepMs(pauseMs);
    }
    // As a host's stop does: every entry in the files before the process ends.
    kc::log::EventLog::flush();
    return 0;
}

// benchRow: the rate as a row of the bench's table on standard output
// (bench/service/report.h), what is said besides on standard error.
int spawn(int writers, int count, int pauseMs, bool benchRow) {
    std::FILE* said = benchRow ? stderr : stdout;
    std::string self = kc::platform::executablePath();
    std::string folder = self.substr(0, self.find_last_of(sep)) + sep + "log_contention";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);

    std::vector<std::vector<std::string>> arguments;
    for (int id = 0; id < writers; ++id) {
        arguments.push_back({"--write", folder, std::to_string(id), std::to_string(count),
                             std::to_string(pauseMs)});
    }
    std::int64_t start = kc::platform::clockMs();
    int failedChildren = kc::logwriter::runAll(self, arguments);
    std::int64_t elapsed = kc::platform::clockMs() - start;

    std::string problems = kc::logwriter::checkFiles(folder + sep + "writer.log" + kDay,
                                                     folder + sep + "writer.ndx" + kDay, writers, count);
    if (failedChildren > 0) problems += std::to_string(failedChildren) + " writers failed\n";
    std::fprintf(said, "\n%d writers x %d entries (pause %d ms) in %ld ms\n", writers, count,
                 pauseMs, static_cast<long>(elapsed));
    const char* processes = writers == 1 ? "" : "es";
    if (!problems.empty()) {
        std::fprintf(said, "%s", problems.c_str());
        if (benchRow) {
            std::printf("row|%s|event log: %d writer process%s, entries lost or run failed|-|\n",
                        kBuild, writers, processes);
        }
        return 1;
    }
    std::filesystem::remove_all(folder, ignored);
    std::fprintf(said, "every line and index record is there\n");
    if (benchRow) {
        double perSecond = 1000.0 * writers * count / static_cast<double>(elapsed > 0 ? elapsed : 1);
        std::printf("row|%s|event log: entries per second, %d writer process%s x %d entries, "
                    "none lost|%.0f|per s\n",
                    kBuild, writers, processes, count, perSecond);
    }
    return 0;
}

int hold(const char* path, int milliseconds) {
    const kc::platform::FileOps ops = kc::platform::fileOps();
    std::int64_t start = kc::platform::clockMs();
    int fd = -1;
    while ((fd = ops.openExclusive(path, true)) < 0) {
        if (kc::platform::clockMs() - start > 10000) return 1;
        kc::platform::sleepMs(2);
    }
    kc::platform::sleepMs(milliseconds);
    ops.close(fd);
    return 0;
}

int usage() {
    std::printf("usage: kc_log_writer --spawn N [--count C] [--pause MS] [--bench-row]\n"
                "       kc_log_writer --write FOLDER ID COUNT PAUSE\n"
                "       kc_log_writer --hold PATH MS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--write") == 0) {
        return write(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    }
    if (argc == 4 && std::strcmp(argv[1], "--hold") == 0) return hold(argv[2], std::atoi(argv[3]));
    if (argc >= 3 && std::strcmp(argv[1], "--spawn") == 0) {
        int writers = std::atoi(argv[2]);
        int count = 500;
        int pauseMs = 0;
        bool benchRow = false;
        for (int i = 3; i < argc; ++i) {
            if (std::strcmp(argv[i], "--bench-row") == 0) {
                benchRow = true;
            } else if (i + 1 < argc && std::strcmp(argv[i], "--count") == 0) {
                count = std::atoi(argv[++i]);
            } else if (i + 1 < argc && std::strcmp(argv[i], "--pause") == 0) {
                pauseMs = std::atoi(argv[++i]);
            } else {
                return usage();
            }
        }
        if (writers < 1 || count < 1) return usage();
        return spawn(writers, count, pauseMs, benchRow);
    }
    return usage();
}
