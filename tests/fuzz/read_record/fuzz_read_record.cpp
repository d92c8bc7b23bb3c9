// readRecord on a byte stream cut into arbitrary deliveries, with empty
// receives, receive errors and absurd counts among them, in all three ways
// of waiting. Each result is compared with a model that sees the stream as
// one sequence of bytes and receive events: how the bytes were cut into
// deliveries and buffered must not change what comes out.
//
// Input: one mode byte, then items. Mode bits 0-1: time-out (-1, 0, 60, -1);
// bits 2-3: capacity (2, 5, 64, 4096); bit 4: stop requested. Item: a
// length byte L, then L bytes delivered by one commReceive; L = 0 a receive
// that brings nothing, 0xFE a receive error, 0xFF an absurd count. After the
// items, receives fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/comm_loader.h"
#include "link/read_record.h"
#include "link/receive_buffer.h"
#include "common/state_flag.h"
#include "script_comm_client.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

struct Token {
    bool isByte;
    char byte;
    std::int32_t received;  // for receive events: 0 nothing, < 0 error
};

struct Model {
    std::vector<Token> tokens;
    std::size_t next = 0;
    bool stop = false;
    std::int32_t timeout = 0;

    bool done() const { return next >= tokens.size(); }

    // One readRecord call on the flat stream; past the end receives fail.
    std::int32_t read(char* destination, std::int32_t capacity) {
        std::int32_t stored = 0;
        for (;;) {
            Token t = next < tokens.size() ? tokens[next] : Token{false, 0, -1};
            ++next;
            if (!t.isByte) {
                if (stop) return 0;
                if (t.received < 0) return -1;
                if (timeout < 0 && stored == 0) return 0;
                continue;  // no limit reached: the model never waits long
            }
            if (stored == 0) {
                if (t.byte == '\x02') {
                    destination[stored++] = t.byte;
                } else if (static_cast<signed char>(t.byte) < 32) {
                    destination[0] = t.byte;
                    return 1;
                }
                continue;
            }
            if (stored < capacity) destination[stored++] = t.byte;
            if (t.byte == '\x03') return stored;
        }
    }
};

struct Rig {
    kc::test::ScriptCommClient client;
    kc::comm::CommLoader loader;
    kc::StateFlag stop;
    std::unique_ptr<kc::link::ReceiveBuffer> buffer = std::make_unique<kc::link::ReceiveBuffer>();

    Rig() {
        require(client.loaded());
        require(loader.loadModule(client.path().c_str()) == 0);
    }
};

constexpr std::int32_t kTimeouts[] = {-1, 0, 60, -1};
constexpr std::int32_t kCapacities[] = {2, 5, 64, 4096};
constexpr int kMostEmptyReceives = 1;  // each costs a pause of about 11 ms

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    if (size == 0 || size > 4096) return 0;
    const std::int32_t timeout = kTimeouts[data[0] & 3];
    const std::int32_t capacity = kCapacities[(data[0] >> 2) & 3];
    const bool stop = (data[0] & 0x10) != 0;

    rig.client.reset();
    rig.buffer->reset();
    rig.stop.set(stop ? 1 : 0);
    Model model;
    model.stop = stop;
    model.timeout = timeout;

    int emptyReceives = 0;
    for (std::size_t i = 1; i < size;) {
        std::uint8_t length = data[i++];
        if (length == 0 || length >= 0xFE) {
            if (length == 0 && ++emptyReceives > kMostEmptyReceives) continue;
            std::int32_t received = length == 0 ? 0 : length == 0xFE ? -3 : 0x7FFFFFFF;
            rig.client.deliverResult(received);
            model.tokens.push_back(Token{false, 0, received == 0 ? 0 : -1});
            continue;
        }
        std::size_t n = length < size - i ? length : size - i;
        if (n == 0) break;
        rig.client.deliver(std::string(reinterpret_cast<const char*>(data + i), n));
        for (std::size_t k = 0; k < n; ++k) {
            model.tokens.push_back(Token{true, static_cast<char>(data[i + k]), 0});
        }
        i += n;
    }
    rig.client.deliverResult(-1);  // the end of the stream

    std::vector<char> got(static_cast<std::size_t>(capacity) + 1);
    std::vector<char> want(static_cast<std::size_t>(capacity));
    while (!model.done()) {
        got[static_cast<std::size_t>(capacity)] = '\x7E';
        std::int32_t n = kc::link::readRecord(*rig.buffer, rig.loader, rig.stop, got.data(),
                                              capacity, timeout);
        std::int32_t m = model.read(want.data(), capacity);
        require(n == m);
        require(n <= capacity);
        require(got[static_cast<std::size_t>(capacity)] == '\x7E');
        if (n >= 1) require(std::memcmp(got.data(), want.data(), static_cast<std::size_t>(n)) == 0);
        if (n >= 2) require(got[0] == '\x02');
        require(rig.buffer->readIndex >= 0 && rig.buffer->fillCount >= 0 &&
                rig.buffer->fillCount <= kc::link::ReceiveBuffer::kCapacity);
    }
    // Both consumed the same: the end-of-stream error is left exactly when
    // the model did not reach it.
    require(rig.buffer->empty());
    require(rig.client.pendingReceives() == (model.next == model.tokens.size() ? 1u : 0u));
    return 0;
}
