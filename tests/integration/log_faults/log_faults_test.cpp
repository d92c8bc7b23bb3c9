// Key requests served while the event log cannot take its entries: the log
// directory missing or not writable, the disk full, the log file held by
// another process. The log prints its trouble to standard output and loses
// the entry; the request is served and reported all the same.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "fixed_local_time.h"
#include "key_request_builder.h"
#include "log/event_log.h"
#include "log/log_names.h"
#include "log/messages.h"
#include "platform/platform.h"
#include "protocol_fixture.h"
#include "spawn.h"
#include "test_paths.h"
#include "wait.h"

namespace {

using kc::platform::FileOps;
using kc::platform::LocalTime;
using kc::test::framed;
using kc::test::HostCall;
using kc::test::HostRequest;
using kc::test::ProtocolFixture;
using kc::test::RequestBuilder;
namespace text = kc::text;

const LocalTime kDay{2025, 3, 14, 9, 30, 0};

// The module's log file of kDay: beside this program, named after it.
std::string ownLogPath() {
    kc::log::EventLog channel;
    char path[2048];
    kc::log::names::composeDayPath(path, sizeof path, channel.directory(), channel.logBaseName(), kDay);
    return path;
}

std::string readWhole(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
        std::fclose(f);
    }
    return bytes;
}

// The operations of one request served, without the polling around it.
std::vector<std::string> requestOperations(const kc::test::FakeDatabase& db) {
    std::vector<std::string> ops;
    for (const HostCall& call : db.calls()) {
        if (call.operation == "fetchRequest" && call.request == nullptr) continue;
        if (call.operation == "fetchRequest" || call.operation == "completeRequest" ||
            call.operation == "failRequest" || call.operation == "releaseRequest") {
            ops.push_back(call.operation);
        }
    }
    return ops;
}

// A linked protocol with one request that the keycard system answers OK.
class LogFaults : public ::testing::Test {
protected:
    ~LogFaults() override { kc::platform::restoreSystemCalls(); }

    kc::test::FixedLocalTime day_{kDay};

    // Builds the protocol (after the test has set the file operations),
    // starts it and waits until the request is released.
    void serve() {
        f_ = std::make_unique<ProtocolFixture>();
        f_->parameter("FREQ", "0");
        f_->comm().deliver(kc::test::lsRecord());
        f_->comm().deliver(framed("LA|DA250314|TI093001|"));
        f_->comm().deliver(framed("KA|ASOK|$2555|"));
        f_->db().queueRequest(request_.request());
        ASSERT_EQ(f_->start(), 0);
        ASSERT_TRUE(kc::test::waitUntil([&] { return f_->db().countOf("releaseRequest") == 1; }, 120000));
    }

    void expectServed() {
        ASSERT_NE(f_, nullptr);
        EXPECT_EQ(requestOperations(f_->db()),
                  (std::vector<std::string>{"fetchRequest", "completeRequest", "releaseRequest"}));
        for (const HostCall& call : f_->db().calls()) {
            if (call.operation == "completeRequest") {
                EXPECT_EQ(call.answerValue, "555");
            }
        }
    }

    HostRequest request_ = RequestBuilder("KRN").room("101").keys("1").build();
    std::unique_ptr<ProtocolFixture> f_;
};

// ---- the directory missing or not writable ----

std::atomic<int> openError{0};
int refusedOpen(const char*, bool) {
    kc::platform::setLastError(openError);
    return -1;
}

class LogDirectoryUnusable : public LogFaults, public ::testing::WithParamInterface<int> {};

// Each entry is lost at its first open, which cannot succeed later; root
// ignores file modes, so the refusal of a read-only directory comes from the
// file operations.
TEST_P(LogDirectoryUnusable, CantOpenIsPrintedAndTheRequestIsServed) {
    openError = GetParam();
    kc::platform::SystemCalls calls = kc::platform::systemCalls();
    calls.files.openExclusive = refusedOpen;
    kc::platform::setSystemCalls(calls);
    testing::internal::CaptureStdout();
    serve();
    f_->stop();
    std::string out = testing::internal::GetCapturedStdout();
    char expected[2100];
    std::snprintf(expected, sizeof expected, "Can't open %s,error %d", ownLogPath().c_str(), GetParam());
    EXPECT_NE(out.find(expected), std::string::npos) << out.substr(0, 400);
    expectServed();
    // The entries themselves were still made, only the files lost them.
    EXPECT_EQ(f_->logCount(text::kStopped.c_str()), 1u);
}

INSTANTIATE_TEST_SUITE_P(Errors, LogDirectoryUnusable, ::testing::Values(ENOENT, EACCES),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == ENOENT ? "Missing" : "NotWritable");
                         });

// ---- the disk full ----

std::atomic<int> nextDescriptor{100};
int fakeOpen(const char*, bool) { return ++nextDescriptor; }
std::atomic<int> fullDiskWrites{0};
int fullDiskWrite(int, const void*, unsigned) {
    ++fullDiskWrites;
    kc::platform::setLastError(ENOSPC);
    return -1;
}
std::int64_t fakeSeek(int) { return 0; }
int fakeClose(int) { return 0; }

// The entries waiting at once go in with one write of the log and one of
// the index: each failed write of the log prints the text once.
TEST_F(LogFaults, FullDiskPrintsItsTextAtEveryWriteOfTheLogAndTheRequestIsServed) {
    kc::platform::SystemCalls calls = kc::platform::systemCalls();
    calls.files.openExclusive = fakeOpen;
    calls.files.write = fullDiskWrite;
    fullDiskWrites = 0;
    calls.files.seekEnd = fakeSeek;
    calls.files.close = fakeClose;
    kc::platform::setSystemCalls(calls);
    testing::internal::CaptureStdout();
    serve();
    f_->stop();
    std::string out = testing::internal::GetCapturedStdout();
    expectServed();
    std::size_t printed = 0;
    for (std::size_t at = out.find("28 No space left on device \n"); at != std::string::npos;
         at = out.find("28 No space left on device \n", at + 1)) {
        ++printed;
    }
    EXPECT_GE(printed, 1u);
    EXPECT_LE(printed, f_->log().entries().size());
    EXPECT_EQ(static_cast<int>(printed) * 2, fullDiskWrites.load()) << "one log and one index write a run";
}

// ---- the log file held by another process ----

TEST_F(LogFaults, LogFileHeldByAnotherProcessLosesEntriesUntilItIsFree) {
    const std::string path = ownLogPath();
    std::remove(path.c_str());
    std::string writer = kc::test::binaryDirectory() + "kc_log_writer";
#if defined(_WIN32)
    writer += ".exe";
#endif
    kc::logwriter::Child holder = kc::logwriter::startChild(writer, {"--hold", path, "4000"});
    ASSERT_NE(holder, 0);
    // Held once an open of our own is refused.
    const FileOps ops = kc::platform::fileOps();
    ASSERT_TRUE(kc::test::waitUntil([&] {
        int fd = ops.openExclusive(path.c_str(), true);
        if (fd < 0) return true;
        ops.close(fd);
        kc::platform::sleepMs(5);
        return false;
    }));

    testing::internal::CaptureStdout();
    serve();
    ASSERT_TRUE(kc::logwriter::waitChild(holder));
    f_->stop();
    std::string out = testing::internal::GetCapturedStdout();
    expectServed();
    EXPECT_NE(out.find("Can't open " + path + ",error 13"), std::string::npos) << out.substr(0, 400);
    // Once the other process let go, entries reach the file again.
    EXPECT_NE(readWhole(path).find(text::kStopped.c_str()), std::string::npos);
}


// ---- texts from outside that hold line ends ----

const LocalTime kForgeDay{2025, 3, 15, 10, 0, 0};
LocalTime forgeDay() { return kForgeDay; }

std::string ownIndexPath(const LocalTime& day) {
    kc::log::EventLog channel;
    char path[2048];
    kc::log::names::composeDayPath(path, sizeof path, channel.directory(), channel.indexBaseName(), day);
    return path;
}
std::string ownLogPath(const LocalTime& day) {
    kc::log::EventLog channel;
    char path[2048];
    kc::log::names::composeDayPath(path, sizeof path, channel.directory(), channel.logBaseName(), day);
    return path;
}

// A peer and a host that put CR LF, TAB and other control bytes into the
// texts the module logs (the error text, the returned value, a record type,
// the request's description) cannot end a line or a column of the log: every
// entry stays one line, and every index record points at a line's start.
TEST(LogPeerTexts, LineEndsFromOutsideNeverMakeALineOfTheirOwn) {
    kc::platform::SystemCalls calls = kc::platform::systemCalls();
    calls.localTime = &forgeDay;
    kc::platform::setSystemCalls(calls);
    const std::string logPath = ownLogPath(kForgeDay);
    const std::string indexPath = ownIndexPath(kForgeDay);
    std::remove(logPath.c_str());
    std::remove(indexPath.c_str());
    const std::string forged = "Vidi\t\t01.01.2020\t00:00:00\t2\t" + std::string(text::kStopped.c_str());
    {
        ProtocolFixture f;
        f.parameter("FREQ", "0");
        f.db().setDescription("room 101\r\n" + forged);
        f.comm().deliver(kc::test::lsRecord());
        f.comm().deliver(framed("LA|DA250315|TI100001|"));
        f.comm().deliver(framed("\r\n|" + forged + "|"));
        f.comm().deliver(framed("KA|ASERR|CTbad card\r\n" + forged + "\x01\x1F|"));
        f.comm().deliver(framed("KA|ASOK|$2555\r\n" + forged + "|"));
        HostRequest first = RequestBuilder("KRN").room("101").keys("1").build();
        HostRequest second = RequestBuilder("KRN").room("102").keys("1").build();
        f.db().queueRequest(first.request());
        f.db().queueRequest(second.request());
        ASSERT_EQ(f.start(), 0);
        ASSERT_TRUE(kc::test::waitUntil([&] { return f.db().countOf("releaseRequest") == 2; }, 120000));
        f.stop();
    }
    kc::platform::restoreSystemCalls();

    const std::string log = readWhole(logPath);
    const std::string index = readWhole(indexPath);
    std::vector<std::size_t> lineStarts;
    for (std::size_t at = 0; at < log.size();) {
        lineStarts.push_back(at);
        std::size_t end = log.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "the log ends inside a line";
        const std::string line = log.substr(at, end - at);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        EXPECT_NE(line.rfind("Vidi\t\t01.01.2020", 0), 0u) << "a forged line: " << line;
        at = end + 2;
    }
    ASSERT_EQ(index.size(), lineStarts.size() * 12) << "one index record per line";
    for (std::size_t i = 0; i < lineStarts.size(); ++i) {
        EXPECT_EQ(std::stoul(index.substr(i * 12, 10)), lineStarts[i]) << "record " << i;
    }
    // The outside texts are there, their control bytes in view.
    const std::string shown = "\\x0D\\x0AVidi\\x09\\x0901.01.2020\\x0900:00:00\\x092\\x09";
    EXPECT_NE(log.find("room 101" + shown), std::string::npos);
    EXPECT_NE(log.find("bad card" + shown), std::string::npos);
    EXPECT_NE(log.find("\\x01\\x1F"), std::string::npos);
    EXPECT_NE(log.find("555" + shown), std::string::npos);
    EXPECT_NE(log.find("\t\\x0D\\x0A\r\n"), std::string::npos) << "the record type";
    std::remove(logPath.c_str());
    std::remove(indexPath.c_str());
}

}  // namespace
