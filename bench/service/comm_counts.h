// What the counting communication module tells the bench: how often each
// entry point was called since the module was loaded, and how many receives
// found nothing waiting. Shared by the module and the bench driver.
#pragma once

#include <cstdint>

#include "kc/kc_types.h"

namespace kc::bench {

struct CommCounts {
    std::int64_t create = 0;
    std::int64_t destroy = 0;
    std::int64_t open = 0;
    std::int64_t close = 0;
    std::int64_t send = 0;
    std::int64_t receive = 0;
    std::int64_t receiveEmpty = 0;  // receives that returned 0 (nothing there)
    std::int64_t setParameter = 0;
    std::int64_t check = 0;
    // The send now in progress: when it began (steady-clock ns), 0 when no
    // send is in progress; and the longest send so far (ns). Gauges, not
    // counts: a difference keeps the later reading.
    std::int64_t sendInProgressSinceNs = 0;
    std::int64_t longestSendNs = 0;

    std::int64_t total() const {
        return create + destroy + open + close + send + receive + setParameter + check;
    }
};

inline CommCounts operator-(const CommCounts& a, const CommCounts& b) {
    CommCounts d;
    d.create = a.create - b.create;
    d.destroy = a.destroy - b.destroy;
    d.open = a.open - b.open;
    d.close = a.close - b.close;
    d.send = a.send - b.send;
    d.receive = a.receive - b.receive;
    d.receiveEmpty = a.receiveEmpty - b.receiveEmpty;
    d.setParameter = a.setParameter - b.setParameter;
    d.check = a.check - b.check;
    d.sendInProgressSinceNs = a.sendInProgressSinceNs;
    d.longestSendNs = a.longestSendNs;
    return d;
}

}  // namespace kc::bench

// The module's two extra exports. benchForwardTo names the real module to
// load at the next commCreate; benchReadCounts copies the totals.
extern "C" {
typedef int32_t(KC_STDCALL* BenchForwardToFn)(const char* path);
typedef void(KC_STDCALL* BenchReadCountsFn)(kc::bench::CommCounts* out);
}
