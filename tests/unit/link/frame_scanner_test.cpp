// The frame scanner on its own: framing, stray bytes, the signed-byte rule
// and the capacity cut, whatever pieces the bytes arrive in.
#include "link/frame_scanner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using kc::link::FrameScanner;

// The \x02 escape can stand right before the L only because L is not a hex digit; before a letter
// from A to F the escape would swallow it, and the literal would have to be split.
const std::string kLs = "\x02LS|DA240305|TI140709|\x03";
// Five bytes with STX and ETX; the direct tests below use that length as a plain number.
const std::string kLa = "\x02LA|\x03";

// The length counts STX and ETX, so record(4096) holds 4094 fill bytes. It must be at least 2: an
// empty string has no front, and at 1 the ETX would overwrite the STX.
std::string record(std::size_t length, char fill = 'x') {
    std::string r(length, fill);
    r.front() = '\x02';
    r.back() = '\x03';
    return r;
}

// Every result the stream yields, the stream cut into pieces of pieceSize
// bytes (0: one piece). The scanner restarts after each result, as one
// readRecord call after another does.
std::vector<std::string> scanAll(const std::string& stream, std::int32_t capacity,
                                 std::size_t pieceSize, bool* begunAtEnd = nullptr) {
    // One guard byte stands behind the capacity the scanner is told about, so a write one past the
    // end shows up as a changed 0x7E.
    std::vector<char> destination(static_cast<std::size_t>(capacity) + 1, '\x7E');
    FrameScanner scanner(destination.data(), capacity);
    std::vector<std::string> results;
    // An empty stream gives a step of 0, which is harmless because the loop below then never runs.
    std::size_t step = pieceSize == 0 ? stream.size() : pieceSize;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        std::string piece = stream.substr(at, step);
        std::size_t used = 0;
        while (used < piece.size()) {
            std::int32_t taken = scanner.scan(piece.data() + used,
                                              static_cast<std::int32_t>(piece.size() - used));
            // A record broken by an STX ends before it, which may take nothing.
            std::int32_t least = !scanner.complete() ? static_cast<std::int32_t>(piece.size() - used)
                                 : scanner.broken()  ? 0
                                                     : 1;
            // An unfinished scan must take the whole rest, and an unbroken result at least one
            // byte. Zero is right when a piece starts with the STX that breaks a record begun in
            // the piece before; after the restart the same STX is offered again and begins the
            // next record.
            EXPECT_GE(taken, least);
            used += static_cast<std::size_t>(taken);
            // No restart here: the begun record stays in the scanner and the destination, and the
            // next piece goes on with it.
            if (!scanner.complete()) break;
            EXPECT_LE(scanner.result(), capacity);
            results.emplace_back(destination.data(), static_cast<std::size_t>(scanner.result()));
            scanner.restart();
        }
        EXPECT_EQ(used, piece.size());
    }
    // Nothing is ever written past the capacity.
    EXPECT_EQ(destination[static_cast<std::size_t>(capacity)], '\x7E');
    // This is read after the last piece, so it tells whether the stream stopped inside a record. A
    // result completed by the last byte has already been cleared by the restart.
    if (begunAtEnd != nullptr) *begunAtEnd = scanner.recordBegun();
    return results;
}

// The results are listed in the order they come out, cut-off and broken records included, and hold
// the exact bytes.
struct ScanCase {
    const char* name;
    std::string stream;
    std::int32_t capacity;
    std::vector<std::string> results;
    bool begunAtEnd;
};

// GoogleTest finds this overload by the argument's type and shows the case name instead of a dump
// of the struct's bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScanStream : public ::testing::TestWithParam<ScanCase> {};

// How the bytes are cut into pieces never changes what comes out.
TEST_P(ScanStream, SameResultsWhateverThePieces) {
    const ScanCase& c = GetParam();
    // Size 1 puts a cut between every two bytes, so state must survive at each position. With
    // 4096, the record of exactly the capacity ends with its piece, while the one a byte longer
    // has its ETX in the next piece.
    for (std::size_t pieceSize : {0u, 1u, 2u, 3u, 7u, 4096u}) {
        bool begun = false;
        EXPECT_EQ(scanAll(c.stream, c.capacity, pieceSize, &begun), c.results)
            << "pieces of " << pieceSize;
        EXPECT_EQ(begun, c.begunAtEnd) << "pieces of " << pieceSize;
    }
}

const std::string kLong5000 = record(5000);

// In the signed compare 0x80 and 0xFF are negative and so fall below the space like 0x00 and 0x1F:
// each comes out as a one-byte result, while 0x20 and 0x7F are skipped. Strings with a NUL inside
// need the constructor with a length, or they would end at the NUL. With capacity 2, STX and L are
// kept, the rest up to the ETX is consumed unseen, and 0x15 is the next result.
INSTANTIATE_TEST_SUITE_P(
    Streams, ScanStream,
    ::testing::Values(
        ScanCase{"LettersBeforeStxAreSkipped", "abc" + kLa, 4096, {kLa}, false},
        ScanCase{"TwoRecordsBackToBack", kLs + kLa, 4096, {kLs, kLa}, false},
        ScanCase{"Stray0x15BeforeARecord", "\x15" + kLa, 4096, {"\x15", kLa}, false},
        ScanCase{"Stray0xC8IsNotSkipped", "\xC8" + kLa, 4096, {"\xC8", kLa}, false},
        ScanCase{"BoundsOfTheSignedCompare",
                 std::string("\x00", 1) + "\x1F\x80\xFF \x7F" + kLa, 4096,
                 {std::string("\x00", 1), "\x1F", "\x80", "\xFF", kLa}, false},
        ScanCase{"EtxOutsideARecordIsStray", "\x03" + kLa, 4096, {"\x03", kLa}, false},
        ScanCase{"SecondStxEndsTheRecordAsBrokenAndBeginsTheNext",
                 std::string("\x02L\x02\x00\xC8|\x03", 7), 4096,
                 {"\x02L", std::string("\x02\x00\xC8|\x03", 5)}, false},
        ScanCase{"StxRightAfterStx", "\x02\x02LA|\x03", 4096, {"\x02", kLa}, false},
        ScanCase{"LongerThanCapacityIsCutAndTheNextStartsAfterItsEtx", kLong5000 + kLa, 4096,
                 {kLong5000.substr(0, 4096), kLa}, false},
        ScanCase{"ExactlyCapacityKeepsItsEtx", record(4096) + kLa, 4096, {record(4096), kLa},
                 false},
        ScanCase{"OneOverCapacityLosesItsEtx", record(4097) + kLa, 4096,
                 {record(4097).substr(0, 4096), kLa}, false},
        ScanCase{"SmallestCapacity", "\x02LA|\x03\x15", 2, {"\x02L", "\x15"}, false},
        ScanCase{"BegunRecordWaitsForMore", kLa + "\x02LS|DA", 4096, {kLa}, true},
        ScanCase{"PrintableTextAloneGivesNothing", "hello | world", 64, {}, false},
        ScanCase{"EmptyRecord", "\x02\x03", 64, {"\x02\x03"}, false}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST(FrameScanner, TakesNothingOnceCompleteUntilRestarted) {
    char destination[16];
    FrameScanner scanner(destination, sizeof destination);
    const std::string bytes = kLa + kLa;
    // Ten bytes are offered, but the scan stops behind the first ETX and leaves the second record
    // to the caller.
    EXPECT_EQ(scanner.scan(bytes.data(), static_cast<std::int32_t>(bytes.size())), 5);
    EXPECT_EQ(scanner.result(), 5);
    // A finished result blocks further input, so the bytes in the destination stay intact until
    // the caller has used them and restarts.
    EXPECT_EQ(scanner.scan(bytes.data() + 5, 5), 0);
    scanner.restart();
    EXPECT_FALSE(scanner.complete());
    EXPECT_FALSE(scanner.recordBegun());
    EXPECT_EQ(scanner.scan(bytes.data() + 5, 5), 5);
    EXPECT_EQ(std::string(destination, 5), kLa);
}

TEST(FrameScanner, AStxInsideARecordIsLeftForTheNextRecordAndMarksTheResultBroken) {
    char destination[16];
    FrameScanner scanner(destination, sizeof destination);
    const std::string bytes = "\x02KA|\x02LA|\x03";  // 4 + 5 bytes
    // The count stops before the second STX. The caller goes on at offset 4, so that STX is
    // scanned again as the start of its own record.
    EXPECT_EQ(scanner.scan(bytes.data(), static_cast<std::int32_t>(bytes.size())), 4);
    EXPECT_TRUE(scanner.broken());
    EXPECT_EQ(scanner.result(), 4);
    scanner.restart();
    // The broken mark belongs to one result; if it outlived the restart, the whole LA record after
    // it would be taken for a broken one.
    EXPECT_FALSE(scanner.broken());
    EXPECT_EQ(scanner.scan(bytes.data() + 4, 5), 5);
    EXPECT_FALSE(scanner.broken());
    EXPECT_EQ(std::string(destination, 5), "\x02LA|\x03");
}

TEST(FrameScanner, NoBytesNoResult) {
    char destination[4];
    FrameScanner scanner(destination, sizeof destination);
    // An empty scan is no result: complete() stays false, which keeps it apart from a finished
    // one.
    EXPECT_EQ(scanner.scan("", 0), 0);
    EXPECT_FALSE(scanner.complete());
    EXPECT_EQ(scanner.result(), 0);
}

}  // namespace
