// The width of a library file, read from its header: what lets a host say
// that a DLL is of the other width instead of "cannot load".
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "hostkit/library_width.h"
#include "test_paths.h"

namespace {

using kc::hostkit::libraryWidth;
using kc::hostkit::programWidth;
using kc::hostkit::widthMismatch;

// A PE file's first bytes: "MZ", the PE header's offset at 0x3C, then
// "PE\0\0" and the machine field there.
std::vector<unsigned char> peHeader(unsigned machine, unsigned peOffset = 0x80) {
    // The 24 bytes from peOffset hold the 4-byte signature and the 20-byte file header. peOffset
    // must be at least 0x28, or the offset field at 0x3C to 0x3F would fall outside the vector.
    std::vector<unsigned char> bytes(peOffset + 24, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // Stored low byte first, as PE requires: 0x400 becomes 00 04 00 00.
    for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<unsigned char>(peOffset >> (8 * i));
    bytes[peOffset] = 'P';
    bytes[peOffset + 1] = 'E';
    // The two zero bytes of the signature come from the vector's fill. The machine field follows
    // them, low byte first, so 0x8664 is written as 64 86.
    bytes[peOffset + 4] = static_cast<unsigned char>(machine & 0xFF);
    bytes[peOffset + 5] = static_cast<unsigned char>(machine >> 8);
    return bytes;
}

// Byte 4 of an ELF file is its class, 1 for 32-bit and 2 for 64-bit. Everything after it stays
// zero, so the width has to come from the class alone.
std::vector<unsigned char> elfHeader(unsigned char elfClass) {
    std::vector<unsigned char> bytes(64, 0);
    bytes[0] = 0x7F;
    bytes[1] = 'E';
    bytes[2] = 'L';
    bytes[3] = 'F';
    bytes[4] = elfClass;
    return bytes;
}

std::string writeFile(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string path = kc::test::binaryDirectory() + "library_width_" + name;
    // Binary mode keeps Windows from expanding a 0x0A byte, which would shift the header. The
    // stream closes when the function returns, so the bytes are on file before the caller reads
    // them.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(LibraryWidth, ComesFromTheFilesHeader) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        int width;
    };
    std::vector<unsigned char> truncated = peHeader(0x8664);
    // 0x82 bytes keep the offset and the letters "PE" at 0x80, but end before the machine field at
    // 0x84.
    truncated.resize(0x82);
    std::vector<unsigned char> notPe = peHeader(0x8664);
    // Only the signature is spoilt; "MZ", the offset and a known machine value stay, so a reader
    // that skips the signature check would answer 64.
    notPe[0x81] = 'X';
    // Zero means that the width is not known, which is also the answer for a well-formed header
    // with the arm64 machine value. The far header proves that the offset at 0x3C is followed and
    // 0x80 not assumed.
    const Case cases[] = {
        {"i386", peHeader(0x014C), 32},
        {"amd64", peHeader(0x8664), 64},
        {"amd64_far_header", peHeader(0x8664, 0x400), 64},
        {"arm64", peHeader(0xAA64), 0},
        {"truncated", truncated, 0},
        {"not_pe", notPe, 0},
        {"elf32", elfHeader(1), 32},
        {"elf64", elfHeader(2), 64},
        {"text", std::vector<unsigned char>(100, 'x'), 0},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(libraryWidth(writeFile(c.name, c.bytes)), c.width);
    }
    EXPECT_EQ(libraryWidth(kc::test::binaryDirectory() + "no_such_library.dll"), 0);
}

TEST(LibraryWidth, OnlyTheOtherWidthIsAMismatch) {
    const std::string own = writeFile("own", peHeader(programWidth() == 64 ? 0x8664 : 0x014C));
    const std::string other = writeFile("other", peHeader(programWidth() == 64 ? 0x014C : 0x8664));
    EXPECT_EQ(widthMismatch("the protocol module", own), "");
    // An empty file has width 0, and an unknown width must not be reported as the wrong one.
    EXPECT_EQ(widthMismatch("the protocol module", writeFile("unknown", {})), "");
    const std::string text = widthMismatch("the protocol module", other);
    const std::string otherWidth = programWidth() == 64 ? "32" : "64";
    EXPECT_NE(text.find("the protocol module " + other + " is a " + otherWidth + "-bit library"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("this is a " + std::to_string(programWidth()) + "-bit program"),
              std::string::npos)
        << text;
}

// The library this test program was built beside is of its own width.
TEST(LibraryWidth, TheBuiltModuleIsOfTheProgramsWidth) {
    // Here the header comes from a real build instead of the helpers above, so both functions are
    // checked against what the toolchain writes.
    EXPECT_EQ(libraryWidth(kc::test::libraryPath("kc_protocol")), programWidth());
}

}  // namespace
