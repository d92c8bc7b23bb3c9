// The frame scanner that readRecord is built on, fed a byte stream cut into
// arbitrary pieces. Each result is compared with a model that sees the stream
// as one sequence of bytes: how the bytes were cut must not change what comes
// out (an STX inside a record ends it as broken and begins the next one), and
// nothing may be written past the capacity.
//
// Input: one mode byte, then pieces. Mode bits 2-3: capacity (2, 5, 64,
// 4096). Piece: a length byte L, then L bytes handed to the scanner in one
// scan call; L = 0, 0xFE and 0xFF are pieces of no bytes (in the older
// corpus they stood for receive events, which no longer reach this target).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/frame_scanner.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// The framing rules on a flat stream, byte by byte.
struct Model {
    std::string stream;
    std::size_t next = 0;

    // The next result (0: the stream ended first) and its bytes; broken: a
    // record that an STX cut short (the STX then begins the next one).
    std::int32_t read(char* destination, std::int32_t capacity, bool& begun, bool& broken) {
        std::int32_t stored = 0;
        begun = false;
        broken = false;
        while (next < stream.size()) {
            char byte = stream[next++];
            if (stored == 0) {
                if (byte == '\x02') {
                    destination[stored++] = byte;
                    begun = true;
                } else if (static_cast<signed char>(byte) < 32) {
                    destination[0] = byte;
                    return 1;
                }
                continue;
            }
            if (byte == '\x02') {
                --next;
                broken = true;
                return stored;
            }
            if (stored < capacity) destination[stored++] = byte;
            if (byte == '\x03') return stored;
        }
        return 0;
    }
};

constexpr std::int32_t kCapacities[] = {2, 5, 64, 4096};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 65536) return 0;
    const std::int32_t capacity = kCapacities[(data[0] >> 2) & 3];

    std::vector<std::string> pieces;
    Model model;
    for (std::size_t i = 1; i < size;) {
        std::uint8_t length = data[i++];
        std::size_t n = length >= 0xFE ? 0 : (length < size - i ? length : size - i);
        pieces.emplace_back(reinterpret_cast<const char*>(data + i), n);
        model.stream.append(reinterpret_cast<const char*>(data + i), n);
        i += n;
    }

    std::vector<char> got(static_cast<std::size_t>(capacity) + 1);
    std::vector<char> want(static_cast<std::size_t>(capacity));
    got[static_cast<std::size_t>(capacity)] = '\x7E';
    kc::link::FrameScanner scanner(got.data(), capacity);
    for (const std::string& piece : pieces) {
        std::size_t used = 0;
        for (;;) {
            std::int32_t left = static_cast<std::int32_t>(piece.size() - used);
            std::int32_t taken = scanner.scan(piece.data() + used, left);
            require(taken >= 0 && taken <= left);
            used += static_cast<std::size_t>(taken);
            if (!scanner.complete()) {
                require(used == piece.size());
                break;
            }
            bool begun = false;
            bool broken = false;
            std::int32_t m = model.read(want.data(), capacity, begun, broken);
            std::int32_t n = scanner.result();
            require(n == m);
            require(scanner.broken() == broken);
            require(n >= 1 && n <= capacity);
            require(std::memcmp(got.data(), want.data(), static_cast<std::size_t>(n)) == 0);
            if (n >= 2 || broken) require(got[0] == '\x02');
            scanner.restart();
        }
    }
    require(got[static_cast<std::size_t>(capacity)] == '\x7E');
    // The stream ended inside a record exactly when the model's did.
    bool begun = false;
    bool broken = false;
    require(model.read(want.data(), capacity, begun, broken) == 0);
    require(begun == scanner.recordBegun());
    return 0;
}
