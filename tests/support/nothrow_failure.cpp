// Replaces the nothrow forms of operator new for every test program linking the support library; they
// behave as the standard ones unless a NothrowFailure is active on the thread.
#include "nothrow_failure.h"

#include <cstddef>
#include <new>

namespace {
// -1: off; otherwise the number of allocations still allowed.
thread_local int allowedAllocations = -1;

bool failNow() {
    if (allowedAllocations < 0) return false;
    if (allowedAllocations == 0) return true;
    --allowedAllocations;
    return false;
}
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (failNow()) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failNow()) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace kc::test {

NothrowFailure::NothrowFailure(int succeeding) { allowedAllocations = succeeding; }
NothrowFailure::~NothrowFailure() { allowedAllocations = -1; }

}  // namespace kc::test
