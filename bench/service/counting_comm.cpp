// kc_bench_comm_count: a communication module that loads the real one (the
// path benchForwardTo gave) and passes every call through unchanged, counting
// the calls on the way. The bench loads it itself before the protocol module
// does, so both share this one copy and the counts survive an unload by the
// protocol module.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "comm/comm_entry_points.h"
#include "comm_counts.h"
#include "kc/comm_module.h"
#include "platform/platform.h"

namespace {

std::mutex targetMutex;
std::string targetPath;
void* targetLibrary = nullptr;
kc::comm::CommEntryPoints target;

struct Counters {
    std::atomic<std::int64_t> create{0}, destroy{0}, open{0}, close{0}, send{0}, receive{0},
        receiveEmpty{0}, setParameter{0}, check{0};
    std::atomic<std::int64_t> sendInProgressSinceNs{0}, longestSendNs{0};
};
Counters counters;

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Loads the real module once; it stays loaded for the life of the process.
bool loadTarget() {
    std::lock_guard<std::mutex> guard(targetMutex);
    if (targetLibrary != nullptr) return true;
    if (targetPath.empty()) return false;
    targetLibrary = kc::platform::loadLibrary(targetPath.c_str());
    if (targetLibrary == nullptr) return false;
    return kc::comm::resolveCommEntryPoints(targetLibrary, target);
}

}  // namespace

extern "C" {

int32_t KC_STDCALL benchForwardTo(const char* path) {
    std::lock_guard<std::mutex> guard(targetMutex);
    if (targetLibrary != nullptr || path == nullptr) return -1;
    targetPath = path;
    return 0;
}

void KC_STDCALL benchReadCounts(kc::bench::CommCounts* out) {
    if (out == nullptr) return;
    out->create = counters.create;
    out->destroy = counters.destroy;
    out->open = counters.open;
    out->close = counters.close;
    out->send = counters.send;
    out->receive = counters.receive;
    out->receiveEmpty = counters.receiveEmpty;
    out->setParameter = counters.setParameter;
    out->check = counters.check;
    out->sendInProgressSinceNs = counters.sendInProgressSinceNs;
    out->longestSendNs = counters.longestSendNs;
}

CommHandle KC_STDCALL commCreate(void) {
    ++counters.create;
    return loadTarget() ? target.create() : 0;
}

int32_t KC_STDCALL commDelete(CommHandle handle) {
    ++counters.destroy;
    return target.destroy != nullptr ? target.destroy(handle) : 0;
}

int32_t KC_STDCALL commOpen(CommHandle handle, uintptr_t openArgument) {
    ++counters.open;
    return target.open(handle, openArgument);
}

int32_t KC_STDCALL commClose(CommHandle handle) {
    ++counters.close;
    return target.close(handle);
}

int32_t KC_STDCALL commSend(CommHandle handle, const char* bytes, int32_t count) {
    ++counters.send;
    // One protocol thread per handle sends; with several instances the gauge
    // shows the latest send to begin, which is what a frozen peer needs.
    std::int64_t began = steadyNs();
    counters.sendInProgressSinceNs = began;
    int32_t result = target.send(handle, bytes, count);
    std::int64_t took = steadyNs() - began;
    counters.sendInProgressSinceNs = 0;
    std::int64_t longest = counters.longestSendNs.load();
    while (took > longest && !counters.longestSendNs.compare_exchange_weak(longest, took)) {
    }
    return result;
}

int32_t KC_STDCALL commReceive(CommHandle handle, char* buffer, int32_t size) {
    ++counters.receive;
    int32_t result = target.receive(handle, buffer, size);
    if (result == 0) ++counters.receiveEmpty;
    return result;
}

int32_t KC_STDCALL commSetParameter(CommHandle handle, const char* name, const char* value) {
    ++counters.setParameter;
    return target.setParameter(handle, name, value);
}

int32_t KC_STDCALL commCheck(CommHandle handle, int32_t mode) {
    ++counters.check;
    return target.check != nullptr ? target.check(handle, mode) : 0;
}

}  // extern "C"
