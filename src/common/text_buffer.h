// Text put together in a fixed buffer the way snprintf fills one, without
// going through a format string: what does not fit is dropped, the buffer
// always stays terminated, and length() tells how long the whole text would
// have been. The records and log lines are put together on every request;
// formatting them piece by piece through printf cost more than all the rest
// of the module's own work.
#pragma once

#include <cstddef>
#include <cstring>

namespace kc::text {

class TextBuffer {
public:
    // size: the buffer's bytes, at least 1 (room for the terminator).
    TextBuffer(char* buffer, std::size_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }

    void append(const char* text, std::size_t count) {
        if (used_ + 1 < size_) {
            std::size_t room = size_ - 1 - used_;
            std::size_t n = count < room ? count : room;
            std::memcpy(buffer_ + used_, text, n);
            used_ += n;
            buffer_[used_] = '\0';
        }
        length_ += count;
    }
    // A terminated text; null counts as empty.
    void append(const char* text) {
        if (text != nullptr) append(text, std::strlen(text));
    }
    void append(char c) { append(&c, 1); }

    // A terminated text from outside (a peer's field, a host's text) with
    // every byte below 0x20 shown as the four characters \xHH (uppercase
    // hex), so that it can never end a column or a line of what it is put
    // into; all other bytes stay. Null counts as empty.
    void appendVisible(const char* text) {
        if (text == nullptr) return;
        const char* run = text;
        for (const char* p = text;; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c >= 0x20) continue;
            append(run, static_cast<std::size_t>(p - run));
            if (c == 0) return;
            const char shown[4] = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 0x0F]};
            append(shown, sizeof shown);
            run = p + 1;
        }
    }

    // value in decimal, zero-padded to at least width characters, the minus
    // sign counted: printf's "%0*lld".
    void appendDecimal(long long value, int width = 0) {
        char digits[20];  // the most a 64-bit magnitude has
        int n = 0;
        unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        const int sign = value < 0 ? 1 : 0;
        const int pad = width - n - sign > 0 ? width - n - sign : 0;
        // Put together in one piece where it fits, as it always does for
        // the widths in use; a wider field goes one character at a time.
        char text[48];
        if (sign + pad + n > static_cast<int>(sizeof text)) {
            if (sign != 0) append('-');
            for (int i = 0; i < pad; ++i) append('0');
            while (n > 0) append(digits[--n]);
            return;
        }
        int length = 0;
        if (sign != 0) text[length++] = '-';
        for (int i = 0; i < pad; ++i) text[length++] = '0';
        while (n > 0) text[length++] = digits[--n];
        append(text, static_cast<std::size_t>(length));
    }

    // The length of the whole text, also of what did not fit (as snprintf
    // returns it).
    std::size_t length() const { return length_; }
    bool fits() const { return length_ < size_; }

private:
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    char* buffer_;
    std::size_t size_;
    std::size_t used_ = 0;    // characters in the buffer
    std::size_t length_ = 0;  // characters appended, stored or not
};

}  // namespace kc::text
