// Byte-text helpers with the runtime library's meanings (_stricmp, _strnicmp,
// atol), defined here once so every layer compares and converts alike.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kc::text {

inline unsigned char foldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

inline char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The letters A-Z match a-z; every other byte must be equal.
inline bool equalIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = foldAscii(static_cast<unsigned char>(*a));
        unsigned char y = foldAscii(static_cast<unsigned char>(*b));
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// As equalIgnoringCase, over at most n bytes.
inline bool equalIgnoringCaseN(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = foldAscii(static_cast<unsigned char>(a[i]));
        unsigned char y = foldAscii(static_cast<unsigned char>(b[i]));
        if (x != y) return false;
        if (x == 0) return true;
    }
    return true;
}

// atol: leading white space, an optional sign, decimal digits up to the first
// other byte; 0 without digits. A value outside the 32-bit range is clamped.
inline std::int32_t parseDecimal(const char* s) {
    if (s == nullptr) return 0;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = (*s++ == '-');
    long long value = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        if (value <= 1LL << 32) value = value * 10 + (*s - '0');
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// Copies at most max bytes of source (null counts as empty) and terminates.
// target must hold max + 1 bytes.
inline void copyCut(char* target, const char* source, std::size_t max) {
    std::size_t n = 0;
    if (source != nullptr) {
        while (n < max && source[n] != '\0') ++n;
        std::memcpy(target, source, n);
    }
    target[n] = '\0';
}

}  // namespace kc::text
