#include "hostkit/library_width.h"

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace kc::hostkit {

namespace {

// Starts at the last byte so that the first ends up lowest: 64 86 gives 0x86, then 0x8664. More
// than 4 bytes would not fit the result.
std::uint32_t littleEndian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count; i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

// The file's header, whatever its path's letters (paths are UTF-8).
class HeaderFile {
public:
    explicit HeaderFile(const std::string& path)
        : file_(platform::openFile(path.c_str(), "rb")) {}
    ~HeaderFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    HeaderFile(const HeaderFile&) = delete;
    HeaderFile& operator=(const HeaderFile&) = delete;
    bool read(unsigned char* bytes, std::size_t count, long offset) {
        return file_ != nullptr && std::fseek(file_, offset, SEEK_SET) == 0 &&
               std::fread(bytes, 1, count, file_) == count;
    }

private:
    std::FILE* file_;
};

}  // namespace

int libraryWidth(const std::string& path) {
    HeaderFile file(path);
    unsigned char start[64] = {};
    if (!file.read(start, sizeof start, 0)) return 0;
    if (start[0] == 0x7F && start[1] == 'E' && start[2] == 'L' && start[3] == 'F') {
        return start[4] == 1 ? 32 : start[4] == 2 ? 64 : 0;  // EI_CLASS
    }
    if (start[0] != 'M' || start[1] != 'Z') return 0;
    // The DOS header's last field gives the offset of "PE\0\0" and the
    // machine field after it.
    const std::uint32_t peOffset = littleEndian(start + 0x3C, 4);
    unsigned char pe[6] = {};
    if (peOffset > 0x7FFFFFFFu || !file.read(pe, sizeof pe, static_cast<long>(peOffset))) return 0;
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
