// The host lays out its key request with its own code: bytes written at the
// record's documented offsets must read back through the struct's fields.
// The offsets are the same in the native build, apart from pointer widths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "kc/host_database.h"

namespace {

// A raw host record, aligned as the host allocates it.
struct RawRecord {
    // Aligned to 8 like KeyRequest itself, and zeroed so that bytes no test writes have a known
    // value.
    alignas(8) unsigned char bytes[1280] = {};

    // A write past the record fails the test before any byte is copied. The assertion leaves only
    // this function, so the caller carries on.
    void put(std::size_t offset, const void* data, std::size_t size) {
        ASSERT_LE(offset + size, sizeof(bytes));
        std::memcpy(bytes + offset, data, size);
    }
    void putText(std::size_t offset, const std::string& text) {
        put(offset, text.c_str(), text.size() + 1);
    }
    // Writes the low byte first whatever the machine's own order. The value is made unsigned
    // before the shift so that a negative one gives its two's complement bytes.
    void putInt32(std::size_t offset, std::int32_t value) {
        unsigned char le[4];
        for (int i = 0; i < 4; ++i)
            le[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> (8 * i));
        put(offset, le, 4);
    }
    // The nine members get consecutive values, so two swapped members show up: a start of 100
    // gives tm_sec 100, tm_min 101 and so on to tm_isdst 108.
    void putTime(std::size_t offset, std::int32_t first) {
        for (int member = 0; member < 9; ++member) putInt32(offset + 4 * member, first + member);
    }
    void fill(std::size_t offset, std::size_t size, unsigned char byte) {
        std::memset(bytes + offset, byte, size);
    }
};

void expectTime(const KeyTime& time, std::int32_t first) {
    const std::int32_t members[] = {time.tm_sec,  time.tm_min,  time.tm_hour,
                                    time.tm_mday, time.tm_mon,  time.tm_year,
                                    time.tm_wday, time.tm_yday, time.tm_isdst};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(members[i], first + i) << "member " << i;
}

// Looks at each byte of the array, because a field filled to its end has no terminator and cannot
// be compared as a string.
template <std::size_t N>
bool allBytes(const char (&field)[N], char byte) {
    for (char c : field) {
        if (c != byte) return false;
    }
    return true;
}

// The sizes are part of the layout shared with the host. A node grows with the pointer width,
// while the request stays at 1280 bytes for either width.
TEST(KeyRequestLayout, SizesAndAlignment) {
    EXPECT_EQ(sizeof(KeyRequest), 1280u);
    EXPECT_EQ(alignof(KeyRequest), 8u);
    EXPECT_EQ(sizeof(KeyOption), 144u);
    EXPECT_EQ(alignof(KeyOption), 8u);
    EXPECT_EQ(sizeof(KeyTime), 36u);
    EXPECT_EQ(sizeof(KeyOptionNode), 3 * sizeof(void*));
#if KC_POINTER_32
    EXPECT_EQ(sizeof(KeyOptionNode), 12u);
#endif
}

// Each reserved field gets its own fill byte, from 0xA0 to 0xA7, so a field that has moved reads a
// neighbour's value instead of passing by chance.
TEST(KeyRequestLayout, FieldsReadBackFromTheirOffsets) {
    RawRecord raw;
    raw.fill(0x000, 8, 0xA0);
    raw.fill(0x008, 129, 0xA1);
    raw.putText(0x089, "KRD");
    // typeCode: signed 64-bit, low half first.
    const unsigned char code[8] = {0x45, 0, 0, 0, 0x01, 0, 0, 0x80};
    // The eight bytes read as 0x8000000100000045. The bit at the very top makes the number
    // negative, which tells a signed field from an unsigned one, and the 1 in the upper half shows
    // that all 64 bits are read.
    raw.put(0x110, code, sizeof(code));
    raw.fill(0x118, 129, 0xA2);
    raw.fill(0x199, 129, 0xA3);
    raw.putTime(0x21C, 100);
    raw.putTime(0x240, 200);
    raw.putText(0x264, "12");
    // 128 characters from 0x267 put the terminator at 0x2E7, the last byte before the next field
    // at 0x2E8.
    raw.putText(0x267, std::string(128, 'r'));
    raw.fill(0x2E8, 129, 0xA4);
    raw.putText(0x369, std::string(128, 'v'));
    raw.fill(0x3EA, 11, 0xA5);
    raw.fill(0x3F5, 129, 0xA6);
    raw.fill(0x476, 129, 0xA7);
    KeyOptionNode node{};
    KeyOptionNode* first = &node;
    // Copies the pointer's own bytes, four or eight of them, not the node it points to.
    raw.put(0x4F8, &first, sizeof(first));

    KeyRequest r;
    static_assert(sizeof(r) == sizeof(raw.bytes), "whole record");
    // The bytes are copied into a real KeyRequest instead of being read through a cast pointer,
    // which the language's aliasing rules do not allow.
    std::memcpy(&r, raw.bytes, sizeof(r));

    EXPECT_EQ(r.reserved0, 0xA0A0A0A0A0A0A0A0ull);
    EXPECT_TRUE(allBytes(r.reserved1, static_cast<char>(0xA1)));
    EXPECT_STREQ(r.requestType, "KRD");
    EXPECT_EQ(static_cast<std::uint64_t>(r.typeCode), 0x8000000100000045ull);
    EXPECT_LT(r.typeCode, 0) << "typeCode is signed";
    EXPECT_TRUE(allBytes(r.reserved2, static_cast<char>(0xA2)));
    EXPECT_TRUE(allBytes(r.reserved3, static_cast<char>(0xA3)));
    expectTime(r.arrival, 100);
    expectTime(r.departure, 200);
    EXPECT_STREQ(r.keyCount, "12");
    EXPECT_EQ(std::string(r.roomNumber), std::string(128, 'r'));
    EXPECT_TRUE(allBytes(r.reserved4, static_cast<char>(0xA4)));
    EXPECT_EQ(std::string(r.answerValue), std::string(128, 'v'));
    EXPECT_TRUE(allBytes(r.reserved5, static_cast<char>(0xA5)));
    EXPECT_TRUE(allBytes(r.reserved6, static_cast<char>(0xA6)));
    EXPECT_TRUE(allBytes(r.reserved7, static_cast<char>(0xA7)));
    EXPECT_EQ(r.options, first);
}

// The other way round: what the module writes into its copy lands where the
// host reads it.
TEST(KeyRequestLayout, FieldsWriteToTheirOffsets) {
    KeyRequest r;
    std::memset(&r, 0, sizeof(r));
    r.typeCode = 69;
    std::strcpy(r.answerValue, "1234");
    r.departure.tm_hour = 0x0B;
    unsigned char bytes[sizeof(r)];
    std::memcpy(bytes, &r, sizeof(r));

    const unsigned char code[8] = {69, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes + 0x110, code, 8), 0);
    EXPECT_EQ(std::memcmp(bytes + 0x369, "1234", 5), 0);
    // tm_hour is the third 32-bit member, hence 8 bytes into the departure, and its low byte comes
    // first.
    EXPECT_EQ(bytes[0x240 + 8], 0x0B);
}

// Each gap follows from a 129-byte field and the alignment of the next one. The request type
// starts at 0x089 and ends before 0x10A, and six bytes of padding lead to typeCode at 0x110.
TEST(KeyRequestLayout, PaddingSitsBetweenTheFields) {
    EXPECT_EQ(offsetof(KeyRequest, padding0), 0x10Au);
    EXPECT_EQ(offsetof(KeyRequest, padding1), 0x21Au);
    EXPECT_EQ(offsetof(KeyRequest, padding2), 0x4F7u);
#if KC_POINTER_32
    EXPECT_EQ(offsetof(KeyRequest, padding3), 0x4FCu);
#endif
    EXPECT_EQ(offsetof(KeyOption, padding), 0x8Au);
}

TEST(KeyOptionLayout, FieldsReadBackFromTheirOffsets) {
    alignas(8) unsigned char raw[144] = {};
    std::memset(raw, 0xB0, 8);
    std::memcpy(raw + 0x08, "17", 3);
    // The 126 letters fill the number field right up to the selected byte at 0x89, so index 128
    // must still read 'n'.
    std::memset(raw + 0x08 + 3, 'n', 126);
    raw[0x89] = 1;
    std::memset(raw + 0x8A, 0xEE, 6);

    KeyOption option;
    std::memcpy(&option, raw, sizeof(option));
    EXPECT_EQ(option.reserved0, 0xB0B0B0B0B0B0B0B0ull);
    EXPECT_STREQ(option.number, "17");
    EXPECT_EQ(option.number[128], 'n');
    EXPECT_EQ(option.selected, 1);
}

// A node is three pointers: option, previous, next (4 bytes each on the
// shipped target).
TEST(KeyOptionNodeLayout, PointersInOrder) {
    // The pointers are laid down as a plain array and copied into a node. Distinct addresses make
    // a swap of previous and next visible.
    KeyOption option{};
    KeyOptionNode before{}, after{};
    void* pointers[3] = {&option, &before, &after};
    alignas(alignof(KeyOptionNode)) unsigned char raw[sizeof(KeyOptionNode)];
    std::memcpy(raw, pointers, sizeof(pointers));
    static_assert(sizeof(raw) == sizeof(pointers), "three pointers, nothing else");

    KeyOptionNode node;
    std::memcpy(&node, raw, sizeof(node));
    EXPECT_EQ(node.option, &option);
    EXPECT_EQ(node.previous, &before);
    EXPECT_EQ(node.next, &after);
}

}  // namespace
