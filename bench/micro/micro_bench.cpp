// The module's own share of serving a request: reading and splitting the
// records held in the receive buffer, and composing a KR record.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/comm_loader.h"
#include "engine/compose_request.h"
#include "link/read_record.h"
#include "link/record_fields.h"
#include "platform/state_flag.h"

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

void BM_ComposeKr(benchmark::State& state) {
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
    char out[kc::engine::kRecordTextSize];
    for (auto _ : state) {
        benchmark::DoNotOptimize(kc::engine::composeRequest(request, out));
    }
}
BENCHMARK(BM_ComposeKr);

}  // namespace

BENCHMARK_MAIN();
