// readRecord's time limit runs out however large it is: elapsed time is not
// cut to 32 bits. The module's clock here jumps far (2^27 ms) at every
// pause, so a limit of more than 2^31 ms passes within a few empty receives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>

#include "common/state_flag.h"
#include "comm/comm_loader.h"
#include "link/read_record.h"
#include "link/receive_buffer.h"
#include "platform/platform.h"
#include "script_comm_client.h"

namespace {

std::atomic<std::int64_t> nowMs{0};
std::atomic<std::int64_t> jumpMs{0};
std::int64_t jumpingClock() { return nowMs.load(); }
void jumpingSleep(int) { nowMs += jumpMs.load(); }

class JumpingClock {
public:
    JumpingClock(std::int64_t startMs, std::int64_t jump) : saved_(kc::platform::systemCalls()) {
        nowMs = startMs;
        jumpMs = jump;
        kc::platform::SystemCalls calls = saved_;
        calls.clockMs = &jumpingClock;
        calls.sleepMs = &jumpingSleep;
        kc::platform::setSystemCalls(calls);
    }
    ~JumpingClock() { kc::platform::setSystemCalls(saved_); }

private:
    kc::platform::SystemCalls saved_;
};

struct Limit {
    std::int64_t startMs;
    std::int32_t timeoutSeconds;
    std::int64_t jumpMs = std::int64_t{1} << 27;  // how far each pause moves the clock
};

void PrintTo(const Limit& l, std::ostream* out) {
    *out << l.timeoutSeconds << " s from reading " << l.startMs;
}

class ReadRecordLimit : public ::testing::TestWithParam<Limit> {};

TEST_P(ReadRecordLimit, RunsOutHoweverLarge) {
    const Limit& limit = GetParam();
    kc::test::ScriptCommClient client;
    kc::comm::CommLoader loader;
    ASSERT_EQ(loader.loadModule(client.path().c_str()), 0);
    // Far more empty receives than the limit needs; then an error, which
    // ends a read whose limit never runs out.
    for (int i = 0; i < 400; ++i) client.deliverNothing();
    client.deliverResult(-1);

    kc::link::ReceiveBuffer buffer;
    kc::StateFlag stopRequested;
    char record[64];
    JumpingClock clock(limit.startMs, limit.jumpMs);
    std::int32_t n = kc::link::readRecord(buffer, loader, stopRequested, record, sizeof record,
                                          limit.timeoutSeconds);
    std::int64_t waitedMs = nowMs.load() - limit.startMs;
    EXPECT_EQ(n, 0) << "the limit did not run out";
    EXPECT_GT(waitedMs, std::int64_t{limit.timeoutSeconds} * 1000);
    EXPECT_LT(waitedMs, std::int64_t{limit.timeoutSeconds} * 1000 + 3 * limit.jumpMs);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ReadRecordLimit,
    ::testing::Values(Limit{0, 2147484},                        // just over 2^31 ms
                      Limit{0, 4294968},                        // just over 2^32 ms
                      Limit{0, INT32_MAX, std::int64_t{1} << 34},  // the largest limit
                      Limit{(std::int64_t{1} << 31) - 5, 10},   // a reading that crosses 2^31
                      Limit{(std::int64_t{1} << 32) - 5, 10}));  // and one that crosses 2^32

}  // namespace
