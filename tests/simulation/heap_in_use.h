// The bytes the process holds on its heap now: the sanitizer's own count in
// the sanitizer builds (its allocator takes the place of malloc's), malloc's
// count elsewhere on glibc; -1 where neither is known.
#pragma once

namespace kc::simulation {

long long heapInUse();

}  // namespace kc::simulation
