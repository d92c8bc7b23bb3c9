// Several threads writing into the same day's files while the observer is
// being changed under them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log/event_log.h"
#include "log_test_files.h"
#include "platform/platform.h"

namespace {

using kc::log::EventLog;
using kc::log::LogInfo;
using kc::logtest::ClockAt;
using kc::logtest::readFile;
using kc::logtest::TestDirectory;

// The counters are atomic because watch changes them on the writer threads while the test's thread
// reads them.
struct Watcher {
    std::atomic<int> running{0};
    std::atomic<int> calls{0};
};

// The pause keeps running above zero for about a millisecond per call. Without it a call would be
// over so quickly that one still active after setObserver returned would hardly be noticed.
void watch(void* context, const EventLog&, int, const char*, const char*) {
    auto* watcher = static_cast<Watcher*>(context);
    ++watcher->running;
    ++watcher->calls;
    kc::platform::sleepMs(1);
    --watcher->running;
}

TEST(LogThreads, EveryEntryKeepsItsLineAndRecordWhileObserversChange) {
    constexpr int kThreads = 4;
    constexpr int kEntries = 40;
    TestDirectory dir;
    ClockAt clock(kc::platform::LocalTime{2024, 1, 31, 12, 0, 0});

    std::atomic<int> finished{0};
    // The writers begin once the first observer is in place, so the changes
    // below happen while they write, however fast they are.
    std::atomic<bool> begin{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread has its own EventLog, so what keeps lines and records together must work
        // across objects that write to the same files, not just within one.
        writers.emplace_back([&, t] {
            while (!begin) std::this_thread::yield();
            EventLog log(dir.executable());
            log.setIdentity(("thread" + std::to_string(t)).c_str(), "a");
            for (int i = 0; i < kEntries; ++i) {
                log.writeEntry(LogInfo, "m", std::to_string(i).c_str());
            }
            ++finished;
        });
    }

    Watcher first, second;
    int swaps = 0;
    do {
        EventLog::setObserver(watch, &first);
        begin = true;
        kc::platform::sleepMs(2);
        EventLog::setObserver(watch, &second);
        // setObserver may return only when no call of the former observer is still running;
        // otherwise its context could be destroyed under it. EXPECT is used because an ASSERT
        // would leave the test with joinable threads, which ends the program through
        // std::terminate.
        EXPECT_EQ(first.running, 0) << "the old observer still ran after the change";
        kc::platform::sleepMs(2);
        EventLog::setObserver(nullptr, nullptr);
        EXPECT_EQ(second.running, 0) << "the old observer still ran after the change";
        ++swaps;
    } while (finished < kThreads);
    for (std::thread& w : writers) w.join();
    EXPECT_GT(swaps, 0);
    // Entries written while no observer is set are not counted, so 160 is an upper bound and not
    // the exact number.
    EXPECT_LE(first.calls + second.calls, kThreads * kEntries);

    std::string log = readFile(dir.file("host.log.20240131"));
    std::string index = readFile(dir.file("host.ndx.20240131"));
    std::set<std::string> lines;
    std::string expectedIndex;
    // Rebuilds the index from the log: each line starts two bytes after the previous line's text
    // ends. The order of the threads is not fixed, so the lines go into a set and are looked up by
    // content.
    for (std::size_t start = 0; start < log.size();) {
        std::size_t end = log.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        char record[16];
        std::snprintf(record, sizeof record, "%010ld\r\n", static_cast<long>(start));
        expectedIndex += record;
        lines.insert(log.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEntries));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEntries; ++i) {
            std::string line = "thread" + std::to_string(t) + "\ta\t31.01.2024\t12:00:00\t2\tm\t" +
                               std::to_string(i);
            EXPECT_EQ(lines.count(line), 1u) << line;
        }
    }
    // Comparing the whole index shows that the records stand in the same order as the lines, with
    // none missing or mixed up between threads.
    EXPECT_EQ(index, expectedIndex);
}

}  // namespace
