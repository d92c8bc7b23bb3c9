// kc_log on a day of one million entries: the last 20 entries found through
// the index (what --tail 20 does), one entry by number (--entry), and, for
// scale, the whole day read once (--summary); the same day merged with a TCP
// module log of a million refusals (the merge streams both logs: its peak
// memory is reported, in the Linux builds, as the process's peak so far).
//
// The day is written once into the folder given by KC_LOG_BENCH_DIR, or
// beside the program, and left there for the next run (about 110 MB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "kc_log/day_sources.h"
#include "kc_log/entry_text.h"
#include "platform/platform.h"

namespace {

constexpr int kEntries = 1000000;

std::string dayFolder() {
    const char* dir = std::getenv("KC_LOG_BENCH_DIR");
    // A variable that is set but empty counts as unset; taken as it is, it would turn the paths
    // below into "/kc_log_bench...", at the root of the file system.
    if (dir != nullptr && *dir != '\0') return dir;
    return std::filesystem::path(kc::platform::executablePath()).parent_path().string();
}

// A log of kEntries lines, each the one lineOf(i, buffer, size) writes
// into buffer (its length returned), and its index; left as they are when a
// previous run wrote them whole.
template <typename LineOf>
kc::kclog::LogFiles millionLineLog(const std::string& logName, const std::string& indexName,
                                   kc::kclog::Source source, LineOf lineOf) {
    std::string dir = dayFolder();
    std::string log = dir + "/" + logName;
    std::string index = dir + "/" + indexName;
    std::error_code e;
    if (std::filesystem::file_size(index, e) == static_cast<std::uintmax_t>(kEntries) * 12 && !e) {
        return {log, index, source};
    }
    std::ofstream logFile(log, std::ios::binary | std::ios::trunc);
    std::ofstream indexFile(index, std::ios::binary | std::ios::trunc);
    long long offset = 0;
    std::string logBuffer, indexBuffer;
    for (int i = 0; i < kEntries; ++i) {
        char line[256], record[32];
        int n = lineOf(i, line, sizeof line);
        std::snprintf(record, sizeof record, "%010lld\r\n", offset);
        logBuffer.append(line, static_cast<std::size_t>(n));
        indexBuffer += record;
        offset += n;
        if (logBuffer.size() > (1 << 22)) {
            logFile << logBuffer;
            indexFile << indexBuffer;
            logBuffer.clear();
            indexBuffer.clear();
        }
    }
    logFile << logBuffer;
    indexFile << indexBuffer;
    return {log, index, source};
}

// A day as a busy hotel's module writes it: requests, answers, link records.
kc::kclog::LogFiles millionEntryDay() {
    static const char* const messages[] = {("\x8A" "alje se zahtjev\tKRN room 1204, 2 keys"),  // split: "\x8Aa" would be one escape
                                           "Primljen je LD", "Primljen je KA - OK (000123456)\t000123456",
                                           "Primljen je LS i poslan je LS"};
    return millionLineLog("kc_log_bench.log.20261223", "kc_log_bench.ndx.20261223", kc::kclog::Source::Protocol,
                          [](int i, char* line, std::size_t size) {
                              int s = i * 86400LL / kEntries;
                              return std::snprintf(line, size, "Vidi\t10.0.0.5:4001\t23.12.2026\t%02d:%02d:%02d\t2\t%s\r\n",
                                                   s / 3600, s / 60 % 60, s % 60, messages[i % 4]);
                          });
}

const kc::kclog::LogFiles& day() {
    // Built on the first call and shared by the benchmarks that follow. They call day() ahead of
    // their timed loop, so writing the files does not count in the figures.
    static const kc::kclog::LogFiles files = millionEntryDay();
    return files;
}

void BM_Tail20(benchmark::State& state) {
    const kc::kclog::LogFiles& files = day();
    for (auto _ : state) {
        kc::kclog::Notes notes;
        std::vector<kc::kclog::Entry> tail = kc::kclog::readTail(files, 20, notes);
        std::string text;
        for (const auto& e : tail) text += kc::kclog::formatEntry(e, {});
        // Entries are numbered from 1, so the last one carries kEntries itself and not kEntries -
        // 1.
        if (tail.size() != 20 || tail.back().number != kEntries) state.SkipWithError("wrong tail");
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_Tail20)->Unit(benchmark::kMillisecond);

void BM_EntryInTheMiddle(benchmark::State& state) {
    const kc::kclog::LogFiles& files = day();
    for (auto _ : state) {
        kc::kclog::Notes notes;
        std::vector<kc::kclog::Entry> one = kc::kclog::readRange(files, kEntries / 2, 1, notes);
        if (one.size() != 1 || one[0].number != kEntries / 2) state.SkipWithError("wrong entry");
        benchmark::DoNotOptimize(one);
    }
}
BENCHMARK(BM_EntryInTheMiddle)->Unit(benchmark::kMillisecond);

void BM_SummaryOfTheWholeDay(benchmark::State& state) {
    const kc::kclog::LogFiles& files = day();
    for (auto _ : state) {
        kc::kclog::Notes notes;
        kc::kclog::DaySummary summary = kc::kclog::summarise({files}, notes);
        if (summary.entries != kEntries) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(summary);
    }
}
// The iteration count is fixed, since each pass reads the whole log and the library would
// otherwise choose the number itself.
BENCHMARK(BM_SummaryOfTheWholeDay)->Unit(benchmark::kMillisecond)->Iterations(3);

// A TCP module log of a million lines beside the million-entry day: a day of
// refusals, a line each time the keycard server turned the module away.
kc::kclog::LogFiles millionLineTcpLog() {
    return millionLineLog("kc_log_bench.kc_comm_tcp.log.20261223", "kc_log_bench.kc_comm_tcp.ndx.20261223",
                          kc::kclog::Source::Tcp, [](int i, char* line, std::size_t size) {
                              int s = i * 86400LL / kEntries;
                              return std::snprintf(line, size,
                                                   "kc_comm_tcp Host pid 7\t10.0.0.5:4001\t23.12.2026\t%02d:%02d:%02d.%03d @%d\t0\t"
                                                   "Connection attempt failed: refused\terror 111: Connection refused\r\n",
                                                   s / 3600, s / 60 % 60, s % 60, i % 1000, i);
                          });
}

void BM_MergedDayWithAMillionLineTcpLog(benchmark::State& state) {
    const std::vector<kc::kclog::LogFiles> files = {day(), millionLineTcpLog()};
    for (auto _ : state) {
        kc::kclog::Notes notes;
        std::int64_t seen = 0;
        kc::kclog::readMerged(files, notes, [&](kc::kclog::Entry& e) { seen += e.number > 0 ? 1 : 0; });
        if (seen != 2LL * kEntries) state.SkipWithError("wrong count");
    }
#if defined(__linux__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
#endif
}
BENCHMARK(BM_MergedDayWithAMillionLineTcpLog)->Unit(benchmark::kMillisecond)->Iterations(3);

// A day's log of 64 MB whose last 60 MB are zero bytes (what a crash can
// leave), with its index and without: what kc_log --tail 10 does on it.
kc::kclog::LogFiles zeroTailedDay() {
    std::string dir = dayFolder();
    std::string log = dir + "/kc_log_bench_zeros.log.20261223";
    std::string index = dir + "/kc_log_bench_zeros.ndx.20261223";
    constexpr std::uintmax_t kSize = 64u << 20, kZeros = 60u << 20;
    std::error_code e;
    // Here the log's size is the test: the zeros are written last, so the log reaches 64 MiB only
    // when it has been written to its end.
    if (std::filesystem::file_size(log, e) == kSize && !e) return {log, index, kc::kclog::Source::Protocol};
    std::ofstream logFile(log, std::ios::binary | std::ios::trunc);
    std::ofstream indexFile(index, std::ios::binary | std::ios::trunc);
    std::uintmax_t offset = 0;
    // One entry per second from midnight. A line is 57 bytes, so 73,584 of them fit into the 4 MiB
    // of text and the clock does not wrap round.
    for (int i = 0; offset < kSize - kZeros; ++i) {
        char line[256], record[16];
        int s = i % 86400;
        int n = std::snprintf(line, sizeof line, "Vidi\t10.0.0.5:4001\t23.12.2026\t%02d:%02d:%02d\t2\tPrimljen je LD\r\n",
                              s / 3600, s / 60 % 60, s % 60);
        // Stops before a line that would pass the limit, so the text ends with a whole line. The
        // zeros start right there and also fill the 16 bytes left over.
        if (offset + static_cast<std::uintmax_t>(n) > kSize - kZeros) break;
        std::snprintf(record, sizeof record, "%010llu\r\n", static_cast<unsigned long long>(offset));
        logFile.write(line, n);
        indexFile << record;
        offset += static_cast<std::uintmax_t>(n);
    }
    std::string zeros(1u << 20, '\0');
    while (offset < kSize) {
        // The last block is cut to what is missing: after 60 blocks of 1 MiB, 16 bytes remain.
        std::uintmax_t n = std::min<std::uintmax_t>(zeros.size(), kSize - offset);
        logFile.write(zeros.data(), static_cast<std::streamsize>(n));
        offset += n;
    }
    return {log, index, kc::kclog::Source::Protocol};
}

void BM_Tail10OfAZeroTailedDay(benchmark::State& state) {
    kc::kclog::LogFiles files = zeroTailedDay();
    // An empty index path stands for a day without its index. files is this run's own copy, so the
    // next run gets the path again.
    if (state.range(0) == 0) files.index.clear();
    for (auto _ : state) {
        kc::kclog::Notes notes;
        std::vector<kc::kclog::Entry> tail = kc::kclog::readTail(files, 10, notes);
        // The zero bytes must show up as a garbled last entry and still leave ten entries in all;
        // otherwise the time measured would be that of a wrong answer.
        if (tail.size() != 10 || !tail.back().garbled) state.SkipWithError("wrong tail");
        benchmark::DoNotOptimize(tail);
    }
}
BENCHMARK(BM_Tail10OfAZeroTailedDay)->Arg(1)->Arg(0)->ArgName("index")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
