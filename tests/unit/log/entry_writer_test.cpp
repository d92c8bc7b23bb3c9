// The process's log writer: entries handed over while the files are busy
// share one open and keep their order, a logging thread never waits for the
// files, a reader that keeps the day's log open costs nothing, and entries
// the files could not take are counted and named once they can again.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "log/event_log.h"
#include "log/log_files.h"
#include "log_test_files.h"
#include "platform/platform.h"

namespace {

using kc::log::EventLog;
using kc::log::LogInfo;
using kc::logtest::ClockAt;
using kc::logtest::FileOpsOverride;
using kc::logtest::readFile;
using kc::logtest::TestDirectory;
using kc::platform::FileOps;
using kc::platform::LocalTime;

const LocalTime kDay{2024, 1, 31, 12, 0, 0};

std::string line(const std::string& time, const std::string& message,
                 const std::string& detail = std::string()) {
    return "n\ta\t31.01.2024\t" + time + "\t2\t" + message +
           (detail.empty() ? std::string() : "\t" + detail) + "\r\n";
}

// The index that goes with log: one record per line, each its start.
std::string indexOf(const std::string& log) {
    std::string index;
    for (std::size_t start = 0; start < log.size();) {
        char record[16];
        std::snprintf(record, sizeof record, "%010ld\r\n", static_cast<long>(start));
        index += record;
        start = log.find("\r\n", start) + 2;
    }
    return index;
}

// An open of the log file that waits at a gate the test opens.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool waiting = false;
    bool open = false;
    int opens = 0;
};
Gate* gate = nullptr;

int gatedOpen(const char* path, bool create) {
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        ++gate->opens;
        gate->waiting = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [] { return gate->open; });
    }
    return kc::platform::defaultSystemCalls().files.openExclusive(path, create);
}

// The first entry's open waits; the three handed over meanwhile return at
// once and then go in together: one more open of each file, not three.
TEST(LogWriter, EntriesHandedOverWhileTheFilesAreBusyShareOneOpenInTheirOrder) {
    TestDirectory dir;
    ClockAt clock(kDay);
    EventLog log(dir.executable());
    log.setIdentity("n", "a");
    Gate g;
    gate = &g;
    FileOps ops = kc::platform::defaultSystemCalls().files;
    ops.openExclusive = gatedOpen;
    {
        FileOpsOverride override(ops);
        log.writeEntry(LogInfo, "first");
        {
            std::unique_lock<std::mutex> lock(g.mutex);
            ASSERT_TRUE(g.changed.wait_for(lock, std::chrono::seconds(20), [&] { return g.waiting; }));
        }
        // The writer is inside its open; these return without it.
        log.writeEntry(LogInfo, "second");
        log.writeEntry(LogInfo, "third", "d");
        log.writeEntry(LogInfo, "fourth");
        {
            std::lock_guard<std::mutex> lock(g.mutex);
            g.open = true;
        }
        g.changed.notify_all();
        EventLog::flush();
    }
    gate = nullptr;
    const std::string expected = line("12:00:00", "first") + line("12:00:00", "second") +
                                 line("12:00:00", "third", "d") + line("12:00:00", "fourth");
    EXPECT_EQ(readFile(dir.file("host.log.20240131")), expected);
    EXPECT_EQ(readFile(dir.file("host.ndx.20240131")), indexOf(expected));
    EXPECT_EQ(g.opens, 4) << "log and index once for the first entry, once for the other three";
}

// Instances on threads of their own, all at once: every entry is there once,
// each thread's in the order it wrote them, and the index matches the log.
TEST(LogWriter, ManyThreadsKeepEveryEntryAndEachThreadsOrder) {
    TestDirectory dir;
    ClockAt clock(kDay);
    constexpr int kThreads = 8;
    constexpr int kEntries = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&dir, t] {
            EventLog log(dir.executable());
            log.setIdentity(("t" + std::to_string(t)).c_str(), "a");
            for (int e = 0; e < kEntries; ++e) log.writeEntry(LogInfo, "m", std::to_string(e).c_str());
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string log = readFile(dir.file("host.log.20240131"));
    EXPECT_EQ(readFile(dir.file("host.ndx.20240131")), indexOf(log));
    std::vector<int> next(kThreads, 0);
    int lines = 0;
    for (std::size_t start = 0; start < log.size(); ++lines) {
        const std::size_t end = log.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string text = log.substr(start, end - start);
        const int thread = std::stoi(text.substr(1, text.find('\t') - 1));
        const int entry = std::stoi(text.substr(text.rfind('\t') + 1));
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, kThreads);
        EXPECT_EQ(entry, next[thread]) << "thread " << thread << " out of order";
        next[thread] = entry + 1;
        start = end + 2;
    }
    EXPECT_EQ(lines, kThreads * kEntries);
}

// A program that keeps the day's log open to read it, sharing it for
// reading and writing as a live viewer does.
class KeptOpenReader {
public:
    explicit KeptOpenReader(const std::string& path) {
#if defined(_WIN32)
        handle_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ok_ = handle_ != INVALID_HANDLE_VALUE;
#else
        fd_ = ::open(path.c_str(), O_RDONLY);
        ok_ = fd_ >= 0;
#endif
    }
    ~KeptOpenReader() {
#if defined(_WIN32)
        if (ok_) CloseHandle(handle_);
#else
        if (ok_) ::close(fd_);
#endif
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
#if defined(_WIN32)
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
};

std::atomic<int> retryPauses{0};
void countingSleep(int milliseconds) {
    if (milliseconds == kc::log::files::kRetryPauseMs) ++retryPauses;
    kc::platform::defaultSystemCalls().sleepMs(milliseconds);
}

TEST(LogWriter, AReaderThatKeepsTheDaysLogOpenCostsNoEntryAndNoRetry) {
    TestDirectory dir;
    ClockAt clock(kDay);
    EventLog log(dir.executable());
    log.setIdentity("n", "a");
    log.writeEntry(LogInfo, "0");
    ASSERT_FALSE(readFile(dir.file("host.log.20240131")).empty());
    const kc::platform::SystemCalls saved = kc::platform::systemCalls();
    kc::platform::SystemCalls calls = saved;
    calls.sleepMs = countingSleep;
    retryPauses = 0;
    std::string expected = line("12:00:00", "0");
    {
        KeptOpenReader logReader(dir.file("host.log.20240131"));
        KeptOpenReader indexReader(dir.file("host.ndx.20240131"));
        ASSERT_TRUE(logReader.ok());
        ASSERT_TRUE(indexReader.ok());
        kc::platform::setSystemCalls(calls);
        for (int e = 1; e <= 200; ++e) {
            log.writeEntry(LogInfo, std::to_string(e).c_str());
            expected += line("12:00:00", std::to_string(e));
        }
        EventLog::flush();
        kc::platform::setSystemCalls(saved);
    }
    EXPECT_EQ(retryPauses.load(), 0);
    EXPECT_EQ(readFile(dir.file("host.log.20240131")), expected);
    EXPECT_EQ(readFile(dir.file("host.ndx.20240131")), indexOf(expected));
}

// The log folder refuses every open (as a folder that may not be written
// does), then takes them again.
std::atomic<bool> refusing{false};
int refusableOpen(const char* path, bool create) {
    if (refusing) {
        kc::platform::setLastError(EACCES);
        return -1;
    }
    return kc::platform::defaultSystemCalls().files.openExclusive(path, create);
}

// A full disk: every write fails, the opens succeed.
std::atomic<bool> diskFull{false};
int fullDiskWrite(int fd, const void* buffer, unsigned count) {
    if (diskFull) {
        kc::platform::setLastError(ENOSPC);
        return -1;
    }
    return kc::platform::defaultSystemCalls().files.write(fd, buffer, count);
}

// A log at 12:00:00 whose files refuse their opens while refusing is set
// and fail every write while diskFull is set. Its first entry, "before",
// is in the files; the standard output is captured from the start, for the
// test to read.
struct FailingFilesLog {
    FailingFilesLog() {
        log.setIdentity("n", "a");
        FileOps ops = kc::platform::defaultSystemCalls().files;
        ops.openExclusive = refusableOpen;
        ops.write = fullDiskWrite;
        testing::internal::CaptureStdout();
        failing.emplace(ops);
        log.writeEntry(LogInfo, "before");
        EventLog::flush();
    }
    ~FailingFilesLog() {
        refusing = false;
        diskFull = false;
    }

    // One entry at 12:00:second, written (or not) before the next is given.
    void writeAt(int second, const char* message) {
        clock.set(LocalTime{2024, 1, 31, 12, 0, second});
        log.writeEntry(LogInfo, message);
        EventLog::flush();
    }
    // The entries handed over meanwhile go through the failing files; then
    // the files are the system's again.
    void restoreFiles() { failing.reset(); }

    TestDirectory dir;
    ClockAt clock{kDay};
    EventLog log{dir.executable()};
    std::optional<FileOpsOverride> failing;
};

// The count of the three entries of 12:00:01 to 12:00:05 the files did not
// take, as the log gives it before the entry of 12:00:09.
const std::string kThreeNotWritten =
    "n\ta\t31.01.2024\t12:00:09\t1\tZapisi koji nisu upisani u dnevnik: 3\t12:00:01 - 12:00:05\r\n";

TEST(LogWriter, EntriesNotWrittenAreCountedAndTheirTimesGivenOnceTheFilesTakeEntriesAgain) {
    FailingFilesLog f;
    refusing = true;
    for (int second : {1, 3, 5}) f.writeAt(second, "lost");  // each one a run of its own
    refusing = false;
    f.clock.set(LocalTime{2024, 1, 31, 12, 0, 9});
    f.log.writeEntry(LogInfo, "after");
    f.log.writeEntry(LogInfo, "later");
    f.restoreFiles();
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string cantOpen = "Can't open " + f.dir.file("host.log.20240131") + ",error " +
                                 std::to_string(EACCES);
    EXPECT_EQ(printed, cantOpen + cantOpen + cantOpen);
    // Warning level, stamped as the entry it comes before; once only.
    const std::string expected =
        line("12:00:00", "before") + kThreeNotWritten + line("12:00:09", "after") + line("12:00:09", "later");
    EXPECT_EQ(readFile(f.dir.file("host.log.20240131")), expected);
    EXPECT_EQ(readFile(f.dir.file("host.ndx.20240131")), indexOf(expected));
}

// Entries that reached neither the log nor its index leave no mark of
// their own, so they are counted as entries whose files could not be
// opened are; and a count whose own run then fails is kept for the next.
TEST(LogWriter, EntriesAFullDiskTookNeitherLineNorRecordOfAreCountedWithEarlierOnes) {
    FailingFilesLog f;
    refusing = true;
    f.writeAt(1, "not opened");
    refusing = false;
    diskFull = true;
    for (int second : {3, 5}) f.writeAt(second, "not written");
    diskFull = false;
    f.writeAt(9, "after");
    f.restoreFiles();
    testing::internal::GetCapturedStdout();
    const std::string expected = line("12:00:00", "before") + kThreeNotWritten + line("12:00:09", "after");
    EXPECT_EQ(readFile(f.dir.file("host.log.20240131")), expected);
    EXPECT_EQ(readFile(f.dir.file("host.ndx.20240131")), indexOf(expected));
}

}  // namespace
