// The module's own share of serving a request: reading and splitting the
// records held in the receive buffer, splitting one answer, copying and
// composing a KR request, and putting a log line together.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_loader.h"
#include "engine/compose_request.h"
#include "host/request_copy.h"
#include "link/read_record.h"
#include "link/record_fields.h"
#include "log/log_line.h"
#include "common/state_flag.h"

namespace {

const char* const kTypicalRecords[] = {
    "\x02KA|ASOK|$2000123456|CT|\x03",
    "\x02LS|DA241219|TI101500|\x03",
    "\x02KA|ASER|CTKartica nije izdana|\x03",
    "\x02LA|DA241219|TI101501|\x03",
};

// Fills the buffer with whole typical records; returns how many.
int fill(kc::link::ReceiveBuffer& buffer) {
    int records = 0;
    std::int32_t at = 0;
    for (;;) {
        const char* r = kTypicalRecords[records % 4];
        std::int32_t n = static_cast<std::int32_t>(std::strlen(r));
        if (at + n > kc::link::ReceiveBuffer::kCapacity) break;
        std::memcpy(buffer.data + at, r, static_cast<size_t>(n));
        at += n;
        ++records;
    }
    buffer.readIndex = 0;
    buffer.fillCount = at;
    return records;
}

void BM_ReadAndParseRecords(benchmark::State& state) {
    kc::link::ReceiveBuffer buffer;
    kc::comm::CommLoader loader;  // nothing loaded: an empty buffer ends the read
    kc::StateFlag stop;
    kc::link::FieldList fields;
    char record[8192];
    std::int64_t total = 0;
    for (auto _ : state) {
        int expected = fill(buffer);
        // Timed by hand: the read that finds the buffer empty asks the stop
        // flag, which sleeps 1 ms by design and is not the module's work.
        auto start = std::chrono::steady_clock::now();
        for (int got = 0; got < expected; ++got) {
            std::int32_t n = kc::link::readRecord(buffer, loader, stop, record, sizeof record, -1);
            if (n < 2) {
                state.SkipWithError("records lost");
                break;
            }
            kc::link::parseRecord(fields, record, n);
            benchmark::DoNotOptimize(kc::link::fieldValue(fields, "$2"));
        }
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        total += expected;
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadAndParseRecords)->UseManualTime();

// A typical new-guest request: room, two keys, three options of which two
// are chosen. Lives as long as the program, as the host's record would.
const KeyRequest& typicalRequest() {
    static KeyRequest request;
    static KeyOption options[3];
    static KeyOptionNode nodes[3];
    std::memset(&request, 0, sizeof request);
    std::strcpy(request.requestType, "KRN");
    std::strcpy(request.roomNumber, "101");
    std::strcpy(request.keyCount, "2");
    request.arrival = {0, 0, 0, 19, 11, 124, 0, 0, 0};
    request.departure = {0, 0, 11, 21, 11, 124, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        std::memset(&options[i], 0, sizeof options[i]);
        std::snprintf(options[i].number, sizeof options[i].number, "%d", i + 1);
        options[i].selected = i != 1 ? 1 : 0;
        nodes[i] = {&options[i], i > 0 ? &nodes[i - 1] : nullptr, i < 2 ? &nodes[i + 1] : nullptr};
    }
    request.options = &nodes[0];
    return request;
}

void BM_ComposeKr(benchmark::State& state) {
    const KeyRequest& request = typicalRequest();
    char out[kc::engine::kRecordTextSize];
    const kc::host::RequestType type = kc::host::RequestType::of(request.requestType);  // once, at the fetch
    for (auto _ : state) {
        benchmark::DoNotOptimize(kc::engine::composeRequest(request, type, out));
    }
}
BENCHMARK(BM_ComposeKr);

// The request copy with its own option list (two allocations per option).
void BM_CopyRequest(benchmark::State& state) {
    const KeyRequest& request = typicalRequest();
    kc::host::RequestCopy copy;
    const kc::host::RequestType type = kc::host::RequestType::of(request.requestType);  // once, at the fetch
    for (auto _ : state) {
        kc::host::copyRequest(request, type, copy);
        benchmark::DoNotOptimize(copy.record()->typeCode);
    }
}
BENCHMARK(BM_CopyRequest);

// One answer split into its fields and its three values looked up.
void BM_ParseAnswer(benchmark::State& state) {
    const char answer[] = "\x02KA|ASOK|$2000123456|CT|\x03";
    kc::link::FieldList fields;
    for (auto _ : state) {
        kc::link::parseRecord(fields, answer, static_cast<std::int32_t>(sizeof answer - 1));
        benchmark::DoNotOptimize(kc::link::fieldValue(fields, "AS"));
        benchmark::DoNotOptimize(kc::link::fieldValue(fields, "$2"));
        benchmark::DoNotOptimize(kc::link::fieldValue(fields, "CT"));
    }
}
BENCHMARK(BM_ParseAnswer);

// The text of one log line (the files' opens and writes not included).
void BM_FormatLogLine(benchmark::State& state) {
    const kc::platform::LocalTime now{2024, 12, 19, 10, 15, 0};
    char line[16384];
    for (auto _ : state) {
        benchmark::DoNotOptimize(kc::log::formatLogLine(line, sizeof line, "Vidi", "127.0.0.1:4000",
                                                        now, 2, "Salje se zahtjev",
                                                        "KRN soba 101, kartica 2"));
    }
}
BENCHMARK(BM_FormatLogLine);

}  // namespace

// With --rows the results are the bench's table rows (bench/service/
// report.h) instead of Google Benchmark's own report; every other argument
// is Google Benchmark's.
class RowReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            std::string name = run.benchmark_name();
            if (name.rfind("BM_ReadAndParseRecords", 0) == 0) {
                auto rate = run.counters.find("records/s");
                if (rate == run.counters.end()) continue;
                std::printf("row|native|parsing: readRecord + parseRecord over typical records in "
                            "the buffer|%.2f|million records/s\n",
                            rate->second.value / 1e6);
            } else if (name.rfind("BM_", 0) == 0) {
                std::printf("row|native|micro: %s|%.0f|%s\n", name.substr(3).c_str(),
                            run.GetAdjustedRealTime(), benchmark::GetTimeUnitString(run.time_unit));
            }
        }
        std::fflush(stdout);
    }
};

int main(int argc, char** argv) {
    bool rows = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--rows") {
            rows = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 2;
    if (rows) {
        RowReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
