// The log's own troubles: files held by someone else, opens that fail for a
// while, write and seek errors, and a second writer that takes the log file
// the moment the first lets it go.
#include <gtest/gtest.h>

#include "log/log_files.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "log/event_log.h"
#include "held_pauses.h"
#include "log_test_files.h"
#include "platform/platform.h"
#include "simulated_time.h"

namespace {

using kc::log::EventLog;
using kc::log::LogInfo;
using kc::logtest::ClockAt;
using kc::logtest::fileExists;
using kc::logtest::FileOpsOverride;
using kc::logtest::readFile;
using kc::logtest::TestDirectory;
using kc::platform::FileOps;
using kc::platform::LocalTime;
using kc::test::SimulatedTime;

const LocalTime kDay{2024, 1, 31, 12, 0, 0};
constexpr int kTries = kc::log::files::kOpenTries;
const std::string kLine = "n\ta\t31.01.2024\t12:00:00\t2\tm\r\n";

std::string cantOpen(const std::string& path, int error) {
    char buffer[2048];
    std::snprintf(buffer, sizeof buffer, "Can't open %s,error %d", path.c_str(), error);
    return buffer;
}

// On simulated time: the pauses between tries are noted, not waited out.
class LogFailure : public ::testing::Test {
protected:
    LogFailure() : clock_(kDay), log_(dir_.executable()) { log_.setIdentity("n", "a"); }

    std::string logPath() const { return dir_.file("host.log.20240131"); }
    std::string indexPath() const { return dir_.file("host.ndx.20240131"); }

    // Writes one entry and returns what the log's writer printed for it.
    std::string write(const EventLog& log) {
        testing::internal::CaptureStdout();
        log.writeEntry(LogInfo, "m");
        EventLog::flush();
        return testing::internal::GetCapturedStdout();
    }
    std::string write() { return write(log_); }

    SimulatedTime time_;  // first made, last gone: it restores every system call
    TestDirectory dir_;
    ClockAt clock_;
    EventLog log_;
};

TEST_F(LogFailure, HeldLogFileLosesTheEntryWithAMessage) {
    const FileOps ops = kc::platform::fileOps();
    int held = ops.openExclusive(logPath().c_str(), true);
    ASSERT_GE(held, 0);
    EXPECT_EQ(write(), cantOpen(logPath(), EACCES));
    EXPECT_FALSE(fileExists(indexPath()));
    // Every try was made, 10 ms apart: 0.9 s in all.
    EXPECT_EQ(time_.pausesOf(kc::log::files::kRetryPauseMs), static_cast<std::size_t>(kTries));
    EXPECT_EQ(time_.sleptMs(), 900);
    ops.close(held);

    // The next entry that gets in says first how many did not, and when.
    EXPECT_EQ(write(), "");
    const std::string notice =
        "n\ta\t31.01.2024\t12:00:00\t1\tZapisi koji nisu upisani u dnevnik: 1\t12:00:00 - 12:00:00\r\n";
    EXPECT_EQ(readFile(logPath()), notice + kLine);
    char records[32];
    std::snprintf(records, sizeof records, "0000000000\r\n%010ld\r\n",
                  static_cast<long>(notice.size()));
    EXPECT_EQ(readFile(indexPath()), records);
}

TEST_F(LogFailure, HeldIndexFileLosesTheEntryWithAMessage) {
    ASSERT_EQ(write(), "");
    const FileOps ops = kc::platform::fileOps();
    int held = ops.openExclusive(indexPath().c_str(), false);
    ASSERT_GE(held, 0);
    EXPECT_EQ(write(), cantOpen(indexPath(), EACCES));
    ops.close(held);
    EXPECT_EQ(readFile(logPath()), kLine);
    EXPECT_EQ(readFile(indexPath()), "0000000000\r\n");
}

// Another program holds this host's day log. The threads that log hand
// their entries over and go on; the log's writer waits for the file on its
// own, and a channel with files of its own (the TCP module's log, written
// on its caller's thread) writes meanwhile. The pauses last until the test
// lets them go: a call that waited for the writer's pause would never
// return.
TEST_F(LogFailure, AHeldFileHoldsUpNoLoggingThread) {
    const FileOps ops = kc::platform::fileOps();
    int held = ops.openExclusive(logPath().c_str(), true);
    ASSERT_GE(held, 0);
    EventLog tcp = log_.companion("kc_comm_tcp");
    tcp.setIdentity("n", "a");
    kc::log::LineStamp stamp;
    stamp.time = kDay;
    testing::internal::CaptureStdout();
    {
        kc::test::HeldPauses pauses;
        auto first = std::async(std::launch::async, [&] {
            log_.writeEntry(LogInfo, "m");
            log_.writeEntry(LogInfo, "m");
        });
        EXPECT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "a logging thread waited for the held file";
        EXPECT_TRUE(pauses.waitForSleepers(1));
        auto own = std::async(std::launch::async, [&] { tcp.writeEntryAt(stamp, LogInfo, "m"); });
        EXPECT_EQ(own.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        std::ifstream in(dir_.file("host.kc_comm_tcp.log.20240131"), std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                  kLine);
        pauses.release();
        EventLog::flush();
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    ops.close(held);
    // One message a run of tries: the two entries went in one run or, when
    // the writer took the first before the second came, in two.
    const std::string once = cantOpen(logPath(), EACCES);
    EXPECT_TRUE(printed == once || printed == once + once) << printed;
    EXPECT_EQ(readFile(logPath()), "");
}

// File operations that fail as a test says and tell which file each
// descriptor belongs to.
struct Script {
    std::map<int, std::string> open;  // descriptor -> path
    std::string failingPath;
    int openFailures = 0;  // failed tries still to come
    int openResult = kc::platform::kFileHeld;  // what each of them returns
    int openError = EACCES;                    // and the error it leaves
    int tries = 0;                             // opens of failingPath
    int writeError = 0;            // the first write to the log fails with it
    unsigned writeLimit = 0;       // bytes per write at most (0: no limit)
    std::string failSeekOf;
    std::function<void(const std::string&)> afterClose;
    std::vector<std::string> calls;  // "open log", "write index", ...
};
Script* script = nullptr;

void note(const char* operation, const std::string& path) {
    script->calls.push_back(std::string(operation) +
                            (path.find(".ndx.") != std::string::npos ? " index" : " log"));
}

int scriptedOpen(const char* path, bool create) {
    note("open", path);
    if (path == script->failingPath) ++script->tries;
    if (script->openFailures > 0 && path == script->failingPath) {
        --script->openFailures;
        kc::platform::setLastError(script->openError);
        return script->openResult;
    }
    int fd = kc::platform::defaultSystemCalls().files.openExclusive(path, create);
    if (fd >= 0) script->open[fd] = path;
    return fd;
}
int scriptedWrite(int fd, const void* bytes, unsigned count) {
    note("write", script->open[fd]);
    if (script->writeError != 0 && script->open[fd].find(".log.") != std::string::npos) {
        kc::platform::setLastError(script->writeError);
        script->writeError = 0;
        return -1;
    }
    if (script->writeLimit != 0 && count > script->writeLimit) count = script->writeLimit;
    return kc::platform::defaultSystemCalls().files.write(fd, bytes, count);
}
std::int64_t scriptedSeekEnd(int fd) {
    note("seek", script->open[fd]);
    if (!script->failSeekOf.empty() && script->open[fd] == script->failSeekOf) {
        kc::platform::setLastError(EINVAL);
        return -1;
    }
    return kc::platform::defaultSystemCalls().files.seekEnd(fd);
}
int scriptedClose(int fd) {
    std::string path = script->open[fd];
    note("close", path);
    script->open.erase(fd);
    int rc = kc::platform::defaultSystemCalls().files.close(fd);
    if (script->afterClose) script->afterClose(path);
    return rc;
}

class LogScriptedFailure : public LogFailure {
protected:
    LogScriptedFailure() : override_(scriptedOps()) { script = &script_; }
    ~LogScriptedFailure() override { script = nullptr; }

    static FileOps scriptedOps() {
        FileOps ops = kc::platform::defaultSystemCalls().files;
        ops.openExclusive = scriptedOpen;
        ops.write = scriptedWrite;
        ops.seekEnd = scriptedSeekEnd;
        ops.close = scriptedClose;
        return ops;
    }

    Script script_;
    FileOpsOverride override_;
};

struct RetryCase {
    const char* label;
    bool index;      // else the log file
    int openResult;  // kFileHeld: another writer holds the file
    int error;
    int failedTries;
    bool written;
    int tries;  // opens of the failing file
};
void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.label; }

class LogOpenRetries : public LogScriptedFailure,
                       public ::testing::WithParamInterface<RetryCase> {};

// A file held by another writer is tried again, 10 ms apart, up to the limit;
// any other failure cannot clear by itself and loses the entry at once, with
// the same message.
TEST_P(LogOpenRetries, OnlyAHeldFileIsTriedAgain) {
    const RetryCase& c = GetParam();
    script_.failingPath = c.index ? indexPath() : logPath();
    script_.openResult = c.openResult;
    script_.openError = c.error;
    script_.openFailures = c.failedTries;
    std::string out = write();
    if (c.written) {
        EXPECT_EQ(out, "");
        EXPECT_EQ(readFile(logPath()), kLine);
        EXPECT_EQ(readFile(indexPath()), "0000000000\r\n");
    } else {
        EXPECT_EQ(out, cantOpen(script_.failingPath, c.error));
        EXPECT_EQ(readFile(logPath()), "");
        EXPECT_EQ(readFile(indexPath()), "");
    }
    EXPECT_EQ(script_.tries, c.tries);
    const int pauses = c.openResult == kc::platform::kFileHeld ? c.failedTries : 0;
    EXPECT_EQ(time_.pauses(), std::vector<int>(static_cast<std::size_t>(pauses),
                                               kc::log::files::kRetryPauseMs));
    EXPECT_TRUE(script_.open.empty()) << "a descriptor was left open";
}

constexpr int kHeld = kc::platform::kFileHeld;
INSTANTIATE_TEST_SUITE_P(
    Cases, LogOpenRetries,
    ::testing::Values(RetryCase{"LogHeldAllButTheLastTry", false, kHeld, EACCES, kTries - 1, true, kTries},
                      RetryCase{"LogHeldEveryTry", false, kHeld, EACCES, kTries, false, kTries},
                      RetryCase{"IndexHeldAllButTheLastTry", true, kHeld, EACCES, kTries - 1, true, kTries},
                      RetryCase{"IndexHeldEveryTry", true, kHeld, EACCES, kTries, false, kTries},
                      RetryCase{"LogDirectoryMissing", false, -1, ENOENT, kTries, false, 1},
                      RetryCase{"LogDirectoryNotWritable", false, -1, EACCES, kTries, false, 1},
                      RetryCase{"LogRefusedOnceOnly", false, -1, EACCES, 1, false, 1},
                      RetryCase{"IndexNotWritable", true, -1, EACCES, kTries, false, 1}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.label); });

struct WriteErrorCase {
    const char* label;
    int error;
    const char* printed;
};
void PrintTo(const WriteErrorCase& c, std::ostream* out) { *out << c.label; }

class LogWriteErrors : public LogScriptedFailure,
                       public ::testing::WithParamInterface<WriteErrorCase> {};

TEST_P(LogWriteErrors, PrintTheirTextAndStillAppendTheRecord) {
    script_.writeError = GetParam().error;
    EXPECT_EQ(write(), GetParam().printed);
    EXPECT_EQ(readFile(logPath()), "");
    EXPECT_EQ(readFile(indexPath()), "0000000000\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogWriteErrors,
    ::testing::Values(WriteErrorCase{"BadDescriptor", 9, "9 Bad file descriptor \n"},
                      WriteErrorCase{"InvalidParameter", 22, "22 Invalid parameter: buffer was NULL\n"},
                      WriteErrorCase{"DiskFull", 28, "28 No space left on device \n"},
                      WriteErrorCase{"Other", 5, "5 Unexpected error\n"}),
    [](const ::testing::TestParamInfo<WriteErrorCase>& info) {
        return std::string(info.param.label);
    });

// What an entry costs: for each file one open (that also creates it), one
// seek to its end, one write and one close, the index let go first.
TEST_F(LogScriptedFailure, AnEntryOpensSeeksWritesAndClosesEachFileOnce) {
    EXPECT_EQ(write(), "");
    EXPECT_EQ(write(), "");
    const std::vector<std::string> entry{"open log",     "open index",  "seek log",
                                         "write log",    "seek index",  "write index",
                                         "close index",  "close log"};
    std::vector<std::string> twice = entry;
    twice.insert(twice.end(), entry.begin(), entry.end());
    EXPECT_EQ(script_.calls, twice);
    EXPECT_EQ(readFile(logPath()), kLine + kLine);
}

TEST_F(LogScriptedFailure, ShortWritesStillWriteTheWholeLine) {
    script_.writeLimit = 7;
    EXPECT_EQ(write(), "");
    EXPECT_EQ(write(), "");
    EXPECT_EQ(readFile(logPath()), kLine + kLine);
    char records[32];
    std::snprintf(records, sizeof records, "0000000000\r\n%010ld\r\n",
                  static_cast<long>(kLine.size()));
    EXPECT_EQ(readFile(indexPath()), records);
}

TEST_F(LogScriptedFailure, UnknownEndOfTheLogWritesNothingOverTheOldEntries) {
    ASSERT_EQ(write(), "");
    script_.failSeekOf = logPath();
    EXPECT_EQ(write(), "22 Invalid parameter: buffer was NULL\n");
    EXPECT_EQ(readFile(logPath()), kLine);
    EXPECT_EQ(readFile(indexPath()), "0000000000\r\n");
}

TEST_F(LogScriptedFailure, UnknownEndOfTheIndexSkipsTheRecordSilently) {
    script_.failSeekOf = indexPath();
    EXPECT_EQ(write(), "");
    EXPECT_EQ(readFile(logPath()), kLine);
    EXPECT_EQ(readFile(indexPath()), "");
}

// The first writer lets the files go; a second writer, waiting from the
// instant the log file is free, takes it next. It must find the index free as
// well and keep its entry. (Writers of one process also take turns at the
// process's own lock, so the second one runs on a thread of its own.)
TEST_F(LogScriptedFailure, WriterThatTakesTheLogAtOnceAlsoGetsTheIndex) {
    EventLog second(dir_.executable());
    second.setIdentity("second", "b");
    std::thread secondWriter;
    script_.afterClose = [&](const std::string& path) {
        // The first writer's last release of the log: its line is in.
        // (Read as it stands: this runs on the log's writer thread, which
        // readFile would wait for.)
        std::ifstream in(logPath(), std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (secondWriter.joinable() || path != logPath() || now != kLine) return;
        secondWriter = std::thread([&] { second.writeEntry(LogInfo, "m"); });
    };
    EXPECT_EQ(write(), "");
    ASSERT_TRUE(secondWriter.joinable());
    secondWriter.join();
    EXPECT_EQ(readFile(logPath()), kLine + "second\tb\t31.01.2024\t12:00:00\t2\tm\r\n");
    char records[32];
    std::snprintf(records, sizeof records, "0000000000\r\n%010ld\r\n",
                  static_cast<long>(kLine.size()));
    EXPECT_EQ(readFile(indexPath()), records);
}

}  // namespace
