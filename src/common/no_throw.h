// The one wrapper every exported entry point runs its body in: no exception
// may cross into a host or a protocol module written in C, so anything thrown
// becomes the entry point's fixed failure result.
#pragma once

namespace kc {

template <typename Result, typename Body>
Result noThrow(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// For entry points that return nothing.
template <typename Body>
void noThrow(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace kc
