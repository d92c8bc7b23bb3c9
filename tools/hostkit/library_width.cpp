/*
 * Tells from a library file's headers whether it is 32-bit or 64-bit, and words a message when
 * that differs from the running program. A width of 0 means unknown and yields no message, so
 * unreadable or unrecognised files pass without comment.
 */
#include "hostkit/library_width.h"

#include <cstdint>
#include <fstream>

namespace kc::hostkit {

namespace {

// Starts at the last byte so that the first ends up lowest: 64 86 gives 0x86, then 0x8664. More
// than 4 bytes would not fit the result.
std::uint32_t littleEndian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count; i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

int libraryWidth(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char start[64] = {};
    // The 64 bytes just cover the PE offset field at 0x3C; a shorter file counts as unknown.
    if (!file.read(reinterpret_cast<char*>(start), sizeof start)) return 0;
    if (start[0] == 0x7F && start[1] == 'E' && start[2] == 'L' && start[3] == 'F') {
        return start[4] == 1 ? 32 : start[4] == 2 ? 64 : 0;  // EI_CLASS
    }
    if (start[0] != 'M' || start[1] != 'Z') return 0;
    // The DOS header's last field gives the offset of "PE\0\0" and the
    // machine field after it.
    const std::uint32_t peOffset = littleEndian(start + 0x3C, 4);
    // Four signature bytes and the two of the machine field.
    unsigned char pe[6] = {};
    file.seekg(static_cast<std::streamoff>(peOffset));
    if (!file.read(reinterpret_cast<char*>(pe), sizeof pe)) return 0;
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return 0;
    switch (littleEndian(pe + 4, 2)) {
        case 0x014C: return 32;  // IMAGE_FILE_MACHINE_I386
        case 0x8664: return 64;  // IMAGE_FILE_MACHINE_AMD64
        default: return 0;
    }
}

std::string widthMismatch(const std::string& what, const std::string& path) {
    const int width = libraryWidth(path);
    if (width == 0 || width == programWidth()) return std::string();
    const std::string own = std::to_string(programWidth());
    return what + " " + path + " is a " + std::to_string(width) + "-bit library, and this is a " +
           own + "-bit program: a program loads only libraries of its own width. Use the " + own +
           "-bit build (the package's " + (programWidth() == 64 ? "x64" : "x86") + " folder)";
}

}  // namespace kc::hostkit
