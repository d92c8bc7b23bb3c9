// readRecord through a CommLoader on the scriptable test module: framing,
// stray bytes, the capacity cut, the three ways of waiting, the stop request
// and receive errors. Time is simulated: the pauses are asserted, not waited
// through (delivery delays of the test module follow the same clock).
#include "link/read_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/stopwatch.h"
#include "platform/platform.h"
#include "script_comm/script_comm_control.h"
#include "script_comm_client.h"
#include "simulated_time.h"
#include "wait.h"

namespace {

using kc::comm::CommLoader;
using kc::link::readRecord;
using kc::link::ReceiveBuffer;
using kc::test::ScriptCommClient;

const std::string kLs = "\x02LS|DA240305|TI140709|\x03";
const std::string kLa = "\x02LA|\x03";

std::string record(std::size_t length, char fill = 'x') {
    std::string r(length, fill);
    r.front() = '\x02';
    r.back() = '\x03';
    return r;
}

class ReadRecord : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(client.loaded());
        ASSERT_EQ(loader.loadModule(client.path().c_str()), 0);
        client.clearCalls();
        buffer->reset();
        // The log lines of the load may have paused (a log file held by
        // another writer); only what the test does counts.
        time.forgetPauses();
    }

    // One readRecord call; the bytes it delivered (n >= 1) go to `bytes`.
    std::int32_t read(std::int32_t capacity, std::int32_t timeoutSeconds, std::string* bytes) {
        std::vector<char> destination(static_cast<std::size_t>(capacity) + 16, '\x7E');
        std::int32_t n = readRecord(*buffer, loader, stop, destination.data(), capacity,
                                    timeoutSeconds);
        if (bytes) bytes->assign(destination.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
        // Nothing is written behind the result (no terminator either).
        if (n > 0) {
            EXPECT_EQ(destination[static_cast<std::size_t>(n)], '\x7E');
        }
        return n;
    }

    kc::test::SimulatedTime time{1000};
    ScriptCommClient client;
    CommLoader loader;
    kc::StateFlag stop;  // clear
    std::unique_ptr<ReceiveBuffer> buffer = std::make_unique<ReceiveBuffer>();
};

// --- byte streams -----------------------------------------------------------

struct Piece {
    enum Kind { Bytes, Nothing } kind;
    std::string bytes;
};
Piece bytes(std::string b) { return Piece{Piece::Bytes, std::move(b)}; }
Piece nothing() { return Piece{Piece::Nothing, {}}; }

struct Expected {
    std::int32_t result;
    std::string bytes;  // for results >= 1
};

struct StreamCase {
    const char* name;
    std::vector<Piece> pieces;
    std::int32_t capacity;
    std::int32_t timeoutSeconds;
    std::vector<Expected> reads;  // consecutive calls
    int receiveCalls;             // after all reads; -1: not checked
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ReadRecordStream : public ReadRecord, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(ReadRecordStream, DeliversTheExpectedResults) {
    const StreamCase& c = GetParam();
    for (const Piece& p : c.pieces) {
        if (p.kind == Piece::Bytes) client.deliver(p.bytes);
        else client.deliverNothing();
    }
    client.deliverResult(-1);  // a guard: a read that wants more ends here
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
        std::string got;
        std::int32_t n = read(c.capacity, c.timeoutSeconds, &got);
        EXPECT_EQ(n, c.reads[i].result) << "read " << i;
        if (n >= 1 && c.reads[i].result >= 1) {
            EXPECT_EQ(got, c.reads[i].bytes) << "read " << i;
        }
    }
    if (c.receiveCalls >= 0) {
        EXPECT_EQ(client.countOf("commReceive"), static_cast<std::size_t>(c.receiveCalls));
    }
}

const std::string kLong5000 = record(5000);
const std::string kLong20000 = record(20000, 'y');

INSTANTIATE_TEST_SUITE_P(
    Streams, ReadRecordStream,
    ::testing::Values(
        StreamCase{"LettersBeforeStxAreSkipped", {bytes("abc\x02LA|\x03")}, 4096, 0,
                   {{5, "\x02LA|\x03"}}, 1},
        StreamCase{"TwoRecordsInOneDeliveryNeedOneReceive", {bytes(kLs + kLa)}, 4096, 0,
                   {{static_cast<std::int32_t>(kLs.size()), kLs}, {5, kLa}}, 1},
        StreamCase{"RecordSplitOverTwoDeliveriesIsJoined",
                   {bytes("\x02LS|DA2403"), bytes("05|TI140709|\x03")}, 4096, 0,
                   {{static_cast<std::int32_t>(kLs.size()), kLs}}, 2},
        StreamCase{"RecordInOneBytePiecesWithEmptyPollsBetween",
                   {bytes("\x02"), nothing(), bytes("L"), bytes("A"), nothing(), bytes("|"),
                    bytes("\x03")},
                   4096, 0, {{5, kLa}}, 7},
        StreamCase{"RecordEndAndNextRecordInOneDelivery",
                   {bytes("\x02LS|DA240305|TI"), bytes("140709|\x03\x02LA"), bytes("|\x03")},
                   8192, 0, {{static_cast<std::int32_t>(kLs.size()), kLs}, {5, kLa}}, 3},
        StreamCase{"Stray0x15BeforeARecord", {bytes("\x15" + kLa)}, 4096, 0,
                   {{1, "\x15"}, {5, kLa}}, 1},
        StreamCase{"Stray0xC8BeforeARecordIsNotSkipped", {bytes("\xC8" + kLa)}, 4096, 0,
                   {{1, "\xC8"}, {5, kLa}}, 1},
        StreamCase{"StrayBytesAtTheBoundsOfTheSignedCompare",
                   {bytes(std::string("\x00", 1) + "\x1F\x80\xFF \x7F" + kLa)}, 4096, 0,
                   {{1, std::string("\x00", 1)}, {1, "\x1F"}, {1, "\x80"}, {1, "\xFF"}, {5, kLa}},
                   1},
        StreamCase{"EtxOutsideARecordIsStray", {bytes("\x03" + kLa)}, 4096, 0,
                   {{1, "\x03"}, {5, kLa}}, 1},
        // No record holds an STX: the broken one is dropped (and counted),
        // and the STX begins the record that is handed out.
        StreamCase{"SecondStxBeginsANewRecordAndNulInsideOneIsContent",
                   {bytes(std::string("\x02L\x02\x00\xC8|\x03", 7))}, 4096, 0,
                   {{5, std::string("\x02\x00\xC8|\x03", 5)}}, 1},
        StreamCase{"StxBeforeAKaMakesTheKaWhole",
                   {bytes("\x02KA|AS"), bytes("\x02KA|ASOK|$21|\x03")}, 4096, 0,
                   {{14, "\x02KA|ASOK|$21|\x03"}}, 2},
        StreamCase{"RecordLongerThanCapacityIsCutAndTheNextReadStartsAfterItsEtx",
                   {bytes(kLong5000 + kLa)}, 4096, 0,
                   {{4096, kLong5000.substr(0, 4096)}, {5, kLa}}, 1},
        StreamCase{"RecordOfExactlyCapacityKeepsItsEtx", {bytes(record(4096) + kLa)}, 4096, 0,
                   {{4096, record(4096)}, {5, kLa}}, 1},
        StreamCase{"RecordOneByteOverCapacityLosesItsEtx", {bytes(record(4097) + kLa)}, 4096, 0,
                   {{4096, record(4097).substr(0, 4096)}, {5, kLa}}, 1},
        StreamCase{"RecordLargerThanTheReceiveBuffer", {bytes(kLong20000 + kLa)}, 8192, 0,
                   {{8192, kLong20000.substr(0, 8192)}, {5, kLa}}, 2},
        StreamCase{"PollWithNothingBufferedReturnsAfterOneReceive", {nothing()}, 4096, -1,
                   {{0, ""}}, 1},
        StreamCase{"PollSkipsLettersThenFindsNothing", {bytes("abc"), nothing()}, 4096, -1,
                   {{0, ""}}, 2},
        StreamCase{"PollKeepsABegunRecordForTheNextPoll",
                   {bytes("\x02LS|"), nothing(), nothing(), bytes("DA240305|TI140709|\x03")},
                   4096, -1, {{0, ""}, {0, ""}, {static_cast<std::int32_t>(kLs.size()), kLs}}, 4},
        StreamCase{"PollHandsOutBufferedRecordsWithoutReceiving", {bytes(kLa + kLa), nothing()},
                   4096, -1, {{5, kLa}, {5, kLa}, {0, ""}}, 2},
        StreamCase{"ReceiveErrorInsideARecordLosesIt", {bytes("\x02LS|DA")}, 4096, 0,
                   {{-1, ""}}, 2},
        StreamCase{"WithATimeLimitEmptyPollsAreWaitedThrough",
                   {nothing(), nothing(), bytes(kLa)}, 4096, 30, {{5, kLa}}, 3}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// --- errors and the stop request ---------------------------------------------

TEST_F(ReadRecord, NoDestinationIsAnErrorWithoutReceiving) {
    client.deliver(kLa);
    EXPECT_EQ(readRecord(*buffer, loader, stop, nullptr, 4096, 0), -1);
    EXPECT_EQ(client.countOf("commReceive"), 0u);
}

TEST_F(ReadRecord, CapacityBelowOneIsRefusedWithoutWriting) {
    client.deliver(kLa);
    char destination[4] = {'\x7E', '\x7E', '\x7E', '\x7E'};
    EXPECT_EQ(readRecord(*buffer, loader, stop, destination + 1, 0, 0), -1);
    EXPECT_EQ(readRecord(*buffer, loader, stop, destination + 1, -5, 0), -1);
    EXPECT_EQ(std::string(destination, 4), "\x7E\x7E\x7E\x7E");
    EXPECT_EQ(client.countOf("commReceive"), 0u);
}

struct ErrorCase {
    std::int32_t received;
    bool stopRequested;
    std::int32_t expected;
};

TEST_F(ReadRecord, ReceiveErrorIsMinusOneUnlessTheStopRequestIsSet) {
    const ErrorCase cases[] = {
        {-1, false, -1}, {-1, true, 0}, {INT32_MIN, false, -1},
        {ReceiveBuffer::kCapacity + 1, false, -1},  // an absurd count counts as an error
        {ReceiveBuffer::kCapacity + 1, true, 0},
    };
    for (const ErrorCase& c : cases) {
        stop.set(c.stopRequested ? 1 : 0);
        client.deliverResult(c.received);
        for (std::int32_t timeout : {-1, 0, 5}) {
            if (timeout != -1) client.deliverResult(c.received);
            EXPECT_EQ(read(64, timeout, nullptr), c.expected)
                << "received " << c.received << " stop " << c.stopRequested << " timeout "
                << timeout;
        }
        EXPECT_TRUE(buffer->empty());
    }
}

TEST_F(ReadRecord, UnloadedModuleIsAnErrorAndTheStopRequestStillWins) {
    loader.unloadModule();
    EXPECT_EQ(read(64, 0, nullptr), -1);
    stop.set(1);
    EXPECT_EQ(read(64, 0, nullptr), 0);
}

TEST_F(ReadRecord, BufferedBytesAreHandedOutEvenWhenTheStopRequestIsSet) {
    stop.set(1);
    client.deliver(kLa + "\x02LS|");
    std::string got;
    EXPECT_EQ(read(64, 0, &got), 5);
    EXPECT_EQ(got, kLa);
    EXPECT_EQ(read(64, 0, nullptr), 0);  // the begun record is dropped at the empty poll
}

// Real time, because the point is another thread: the stop request that
// protoStop sets is seen at the next empty poll.
TEST(ReadRecordRealTime, StopRequestFromAnotherThreadEndsAnUnlimitedWait) {
    ScriptCommClient client;
    CommLoader loader;
    ASSERT_EQ(loader.loadModule(client.path().c_str()), 0);
    kc::StateFlag stop;
    auto buffer = std::make_unique<ReceiveBuffer>();
    const int stopAfterMs = 200;
    std::int64_t started = kc::test::realMs();
    std::thread stopper([&] {
        kc::test::realSleepMs(stopAfterMs);
        stop.set(1);
    });
    char destination[64];
    std::int32_t n = readRecord(*buffer, loader, stop, destination, 64, 0);
    std::int64_t elapsed = kc::test::realMs() - started;
    stopper.join();
    EXPECT_EQ(n, 0);
    EXPECT_GE(elapsed, stopAfterMs);
}

// A peer that keeps sending must not hold the call once the stop request is
// set: it is looked at whenever a delivery is used up without a result.
TEST_F(ReadRecord, StopRequestIsSeenWhileUnframedBytesKeepComing) {
    stop.set(1);
    for (int i = 0; i < 200; ++i) client.deliver("printable text ");
    EXPECT_EQ(read(64, 0, nullptr), 0);
    EXPECT_EQ(client.countOf("commReceive"), 1u);
    EXPECT_EQ(client.pendingReceives(), 199u);
}

TEST_F(ReadRecord, StopRequestIsSeenInsideARecordThatNeverEnds) {
    stop.set(1);
    client.deliver("\x02LS|");
    for (int i = 0; i < 200; ++i) client.deliver("no end in sight ");
    EXPECT_EQ(read(4096, 0, nullptr), 0);
    // The delivery, then one more receive that might have finished it.
    EXPECT_EQ(client.countOf("commReceive"), 2u);
    EXPECT_EQ(client.pendingReceives(), 199u);
}

// The one more receive keeps a record that the stop request cut in two, such
// as an answer, from being lost.
TEST_F(ReadRecord, RecordBegunWhenTheStopRequestIsSeenIsFinishedByOneMoreReceive) {
    stop.set(1);
    client.deliver("\x02KA|AS");
    client.deliver("OK|\x03" + kLa);
    std::string got;
    EXPECT_EQ(read(64, 0, &got), 10);
    EXPECT_EQ(got, "\x02KA|ASOK|\x03");
    EXPECT_EQ(read(64, 0, &got), 5);  // buffered bytes still come first
}

// --- what is left at the shutdown ---------------------------------------------

struct LeftOverCase {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<Expected> reads;  // consecutive calls, one receive among them
    int receiveCalls;
};

void PrintTo(const LeftOverCase& c, std::ostream* os) { *os << c.name; }

class ReadLeftOver : public ReadRecord, public ::testing::WithParamInterface<LeftOverCase> {};

TEST_P(ReadLeftOver, BufferedBytesThenOneReceiveAtMost) {
    const LeftOverCase& c = GetParam();
    // The first piece is already buffered, as the answer wait left it.
    ASSERT_FALSE(c.pieces.empty());
    buffer->reset();
    const std::string& first = c.pieces.front().bytes;
    first.copy(buffer->data, first.size());
    buffer->fillCount = static_cast<std::int32_t>(first.size());
    for (std::size_t i = 1; i < c.pieces.size(); ++i) {
        if (c.pieces[i].kind == Piece::Bytes) client.deliver(c.pieces[i].bytes);
        else client.deliverNothing();
    }
    bool receiveAllowed = true;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
        std::vector<char> destination(64, '\x7E');
        std::int32_t n = kc::link::readLeftOver(*buffer, loader, destination.data(), 64, receiveAllowed);
        EXPECT_EQ(n, c.reads[i].result) << "read " << i;
        if (n >= 1 && c.reads[i].result >= 1) {
            EXPECT_EQ(std::string(destination.data(), static_cast<std::size_t>(n)), c.reads[i].bytes)
                << "read " << i;
        }
    }
    EXPECT_EQ(client.countOf("commReceive"), static_cast<std::size_t>(c.receiveCalls));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLeftOver,
    ::testing::Values(
        LeftOverCase{"BufferedRecordsComeWithoutAReceive", {bytes(kLa + kLs)},
                     {{5, kLa}, {static_cast<std::int32_t>(kLs.size()), kLs}}, 0},
        LeftOverCase{"NothingBufferedOneReceive", {bytes(""), bytes(kLa), bytes(kLa)},
                     {{5, kLa}, {0, ""}, {0, ""}}, 1},
        LeftOverCase{"RecordSplitBetweenBufferAndTheReceiveIsJoined",
                     {bytes("\x02LA"), bytes("|\x03")}, {{5, kLa}}, 1},
        LeftOverCase{"RecordNotFinishedByTheOneReceiveIsDropped",
                     {bytes("\x02LA"), bytes("|"), bytes("\x03")}, {{0, ""}, {0, ""}}, 1},
        LeftOverCase{"StrayByteIsAResult", {bytes("\x15"), nothing()}, {{1, "\x15"}, {0, ""}}, 1}),
    [](const ::testing::TestParamInfo<LeftOverCase>& info) { return std::string(info.param.name); });

TEST_F(ReadRecord, LeftOverReceiveErrorIsMinusOneAndNoSecondReceive) {
    client.deliverResult(-1);
    client.deliver(kLa);
    bool receiveAllowed = true;
    char destination[64];
    EXPECT_EQ(kc::link::readLeftOver(*buffer, loader, destination, 64, receiveAllowed), -1);
    EXPECT_EQ(kc::link::readLeftOver(*buffer, loader, destination, 64, receiveAllowed), 0);
    EXPECT_EQ(client.countOf("commReceive"), 1u);
}

// --- the time limit ---------------------------------------------------------

TEST_F(ReadRecord, TimeLimitPassesWhenNothingArrives) {
    std::int64_t started = time.now();
    EXPECT_EQ(read(64, 2, nullptr), 0);
    std::int64_t elapsed = time.now() - started;
    // The limit is passed at the first empty poll after 2000 ms.
    EXPECT_GT(elapsed, 2000);
    EXPECT_LE(elapsed, 2000 + 11);
    // Each empty poll: the stop test's 1 ms, then a 10 ms pause; the last
    // one ends the call instead of pausing.
    std::size_t receives = client.countOf("commReceive");
    EXPECT_EQ(time.pausesOf(10), receives - 1);
    EXPECT_EQ(time.pausesOf(1), receives);
    EXPECT_EQ(time.pauseCount(), 2 * receives - 1);
}

TEST_F(ReadRecord, PollWithNothingArrivingDoesNotPause) {
    EXPECT_EQ(read(64, -1, nullptr), 0);
    EXPECT_EQ(client.countOf("commReceive"), 1u);
    EXPECT_EQ(time.pausesOf(10), 0u);
}

// The part that came before the limit stays buffered: the next read goes on
// with it, so the rest is not taken for bytes outside a record.
TEST_F(ReadRecord, RecordCutOffByTheTimeLimitIsFinishedByTheNextRead) {
    client.deliver("\x02LS|DA24");
    client.deliver("0305|\x03", 4000);  // long after the 1 s limit
    std::int64_t started = time.now();
    EXPECT_EQ(read(64, 1, nullptr), 0);
    EXPECT_LE(time.now() - started, 1000 + 11);
    std::string got;
    EXPECT_EQ(read(64, 30, &got), 14);
    EXPECT_EQ(got, "\x02LS|DA240305|\x03");
    EXPECT_GE(time.now() - started, 4000);
}

// A poll does not wait for the rest of a begun record (a stray STX would
// hold it until the peer happens to send again); the part stays buffered
// and the next read finishes it.
TEST_F(ReadRecord, PollReturnsOnABegunRecordAndTheNextReadFinishesIt) {
    const int restAfterMs = 1500;
    client.deliver(kLs.substr(0, 4));
    client.deliver(kLs.substr(4), restAfterMs);
    std::int64_t started = time.now();
    std::string got;
    EXPECT_EQ(read(4096, -1, &got), 0);
    EXPECT_LT(time.now() - started, restAfterMs);
    EXPECT_EQ(read(4096, 0, &got), static_cast<std::int32_t>(kLs.size()));
    EXPECT_EQ(got, kLs);
    EXPECT_GE(time.now() - started, restAfterMs);
}

// The answer wait read the first half of a KA when it saw the stop request;
// the half stays buffered, so the shutdown's read joins it with the rest
// instead of taking the rest for bytes outside a record.
TEST_F(ReadRecord, RecordBegunWhenTheStopIsSeenStaysForTheShutdownsRead) {
    client.deliver("\x02KA|ASOK|");
    client.deliverNothing();
    client.deliver("$2777|\x03");
    stop.set(1);
    EXPECT_EQ(read(64, 0, nullptr), 0);
    bool receiveAllowed = true;
    char destination[64];
    std::int32_t n = kc::link::readLeftOver(*buffer, loader, destination, 64, receiveAllowed);
    ASSERT_EQ(n, 16);
    EXPECT_EQ(std::string(destination, 16), "\x02KA|ASOK|$2777|\x03");
}

// A peer that floods the link: every receive takes 5 ms and brings noise
// (a stray byte, stray STXs, records the next STX tears), so no receive ever
// comes back empty. After 20000 receives (100 s) it breaks the connection.
class FloodingPeer {
public:
    explicit FloodingPeer(kc::test::SimulatedTime& time) : time_(time) {
        peer_.context = this;
        peer_.open = [](void*) -> std::int32_t { return 0; };
        peer_.close = [](void*) {};
        peer_.send = [](void*, const char*, std::int32_t count) { return count; };
        peer_.check = [](void*, std::int32_t) -> std::int32_t { return 0; };
        peer_.receive = [](void* self, char* buffer, std::int32_t size) {
            return static_cast<FloodingPeer*>(self)->receive(buffer, size);
        };
    }
    const ScriptCommPeer& table() const { return peer_; }

private:
    std::int32_t receive(char* buffer, std::int32_t size) {
        if (++receives_ > 20000) return -1;
        time_.advance(5);
        static const std::string noise = "\x05\x02\x02KA|AS\x02LR|DA27 stray text ";
        const std::size_t n = std::min(noise.size(), static_cast<std::size_t>(size));
        noise.copy(buffer, n);
        return static_cast<std::int32_t>(n);
    }

    kc::test::SimulatedTime& time_;
    ScriptCommPeer peer_{};
    int receives_ = 0;
};

// The answer wait reads on over stray bytes with the same start (as the
// protocol's answer wait does); the noise must not hold it past its limit.
TEST_F(ReadRecord, TimeLimitHoldsWhileNoiseKeepsComing) {
    FloodingPeer peer(time);
    client.setPeer(&peer.table());
    kc::Stopwatch since;
    since.restart();
    const std::int64_t started = time.now();
    char destination[64];
    std::int32_t n = 0;
    do {
        n = readRecord(*buffer, loader, stop, destination, 64, 2, &since);
    } while (n == 1);
    client.setPeer(nullptr);
    EXPECT_EQ(n, 0);
    // The receive under way when the limit passes may add its 5 ms.
    EXPECT_GT(time.now() - started, 2000);
    EXPECT_LE(time.now() - started, 2000 + 5);
}

// A limit whose milliseconds do not fit in 32 bits is a long wait, not none.
TEST_F(ReadRecord, VeryLargeTimeLimitDoesNotWrapIntoAnImmediateTimeout) {
    const int recordAfterMs = 100000;
    client.deliver(kLa, recordAfterMs);
    std::int64_t started = time.now();
    std::string got;
    EXPECT_EQ(read(64, 3000000, &got), 5);
    EXPECT_EQ(got, kLa);
    EXPECT_GE(time.now() - started, recordAfterMs);
}

// The limit counts from the stopwatch the caller gives, not from the call.
TEST_F(ReadRecord, TimeLimitCountsFromTheGivenStart) {
    kc::Stopwatch since;
    since.restart();
    time.advance(1500);
    std::int64_t started = time.now();
    char destination[64];
    EXPECT_EQ(readRecord(*buffer, loader, stop, destination, 64, 2, &since), 0);
    EXPECT_GT(time.now() - started, 500);
    EXPECT_LE(time.now() - started, 500 + 11);
}

}  // namespace
