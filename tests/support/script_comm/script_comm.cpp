// A communication module for tests: every entry point records its call and
// answers from a script that the test sets through scriptCommControl. One
// source builds several variants; the compile definitions leave out an entry
// point or make commCreate fail, to exercise the loader's refusals.
//
// All state sits behind one mutex: the protocol thread calls the entry points
// while the test thread scripts and reads the record.
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "script_comm_control.h"

#if defined(_WIN32)
#define SCRIPT_EXPORT extern "C"
#else
#define SCRIPT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The clock that delivery delays are measured on: the steady clock, or the
// one the test gave (a simulated clock).
std::atomic<ScriptCommClockFn> testClock{nullptr};

// The test's peer, when one is set; read without the lock by the calls.
ScriptCommPeer peerCopy{};
std::atomic<const ScriptCommPeer*> testPeer{nullptr};

std::int64_t nowMs() {
    ScriptCommClockFn clock = testClock.load();
    if (clock != nullptr) return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

struct Call {
    const char* name;
    CommHandle handle;
    std::vector<std::string> args;
};

struct ReceiveItem {
    std::int32_t kind;
    std::string bytes;
    std::int32_t value;
    std::int32_t delayMs;
};

struct Results {
    std::deque<std::int32_t> queued;
    std::int32_t steady = 0;

    std::int32_t next() {
        if (queued.empty()) return steady;
        std::int32_t result = queued.front();
        queued.pop_front();
        return result;
    }
    void script(const std::int32_t* results, std::int32_t count, std::int32_t steadyResult) {
        queued.clear();
        for (std::int32_t i = 0; results != nullptr && i < count; ++i) queued.push_back(results[i]);
        steady = steadyResult;
    }
};

struct State {
    std::mutex mutex;
    std::vector<Call> calls;
    std::deque<ReceiveItem> receives;
    std::int64_t headSinceMs = nowMs();  // when the head item reached the head
    std::int32_t idleSleepMs = 0;
    Results open;
    Results check;
    CommHandle nextHandle = 0x5C01;

    void record(const char* name, CommHandle handle, std::vector<std::string> args = {}) {
        calls.push_back(Call{name, handle, std::move(args)});
    }
};

State& state() {
    static State instance;
    return instance;
}

std::string decimal(long long value) { return std::to_string(value); }

// --- control --------------------------------------------------------------

void controlReset() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.calls.clear();
    s.receives.clear();
    s.headSinceMs = nowMs();
    s.idleSleepMs = 0;
    s.open = Results{};
    s.check = Results{};
}

void controlClearCalls() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.calls.clear();
}

void controlQueueReceive(std::int32_t kind, const char* bytes, std::int32_t count,
                         std::int32_t value, std::int32_t delayMs) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    ReceiveItem item{kind, std::string(), value, delayMs < 0 ? 0 : delayMs};
    if (bytes != nullptr && count > 0) item.bytes.assign(bytes, static_cast<std::size_t>(count));
    if (s.receives.empty()) s.headSinceMs = nowMs();
    s.receives.push_back(std::move(item));
}

void controlSetIdleSleep(std::int32_t milliseconds) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.idleSleepMs = milliseconds < 0 ? 0 : milliseconds;
}

std::int32_t controlPendingReceives() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return static_cast<std::int32_t>(s.receives.size());
}

void controlSetClock(ScriptCommClockFn clock) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    testClock.store(clock);
    s.headSinceMs = nowMs();
}

void controlScriptOpen(const std::int32_t* results, std::int32_t count, std::int32_t steady) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.open.script(results, count, steady);
}

void controlScriptCheck(const std::int32_t* results, std::int32_t count, std::int32_t steady) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.check.script(results, count, steady);
}

void controlVisitCalls(ScriptCommVisitFn visit, void* context) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    for (const Call& call : s.calls) {
        ScriptCommCallView view{};
        view.name = call.name;
        view.handle = call.handle;
        view.argCount = static_cast<std::int32_t>(call.args.size());
        for (std::size_t i = 0; i < call.args.size() && i < KC_SCRIPT_COMM_MAX_ARGS; ++i) {
            view.args[i] = call.args[i].data();
            view.argSizes[i] = static_cast<std::int32_t>(call.args[i].size());
        }
        visit(context, &view);
    }
}

void controlSetPeer(const ScriptCommPeer* peer) {
    if (peer != nullptr) {
        peerCopy = *peer;
        testPeer.store(&peerCopy);
    } else {
        testPeer.store(nullptr);
    }
}

const ScriptCommControl kControl = {
    KC_SCRIPT_COMM_CONTROL_VERSION, controlReset,       controlClearCalls,
    controlQueueReceive,            controlSetIdleSleep, controlPendingReceives,
    controlScriptOpen,              controlScriptCheck,  controlVisitCalls,
    controlSetClock,                controlSetPeer,
};

void sleepMs(std::int32_t milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The answer of one commReceive call; sleeps happen after the lock is let go.
std::int32_t receive(char* buffer, std::int32_t size, std::int32_t& sleepAfter) {
    State& s = state();
    sleepAfter = 0;
    if (s.receives.empty()) {
        sleepAfter = s.idleSleepMs;
        return 0;
    }
    ReceiveItem& item = s.receives.front();
    if (nowMs() - s.headSinceMs < item.delayMs) {
        sleepAfter = s.idleSleepMs;
        return 0;
    }
    std::int32_t result = 0;
    bool done = true;
    switch (item.kind) {
    case ScriptReceiveBytes: {
        std::size_t room = (buffer != nullptr && size > 0) ? static_cast<std::size_t>(size) : 0;
        std::size_t n = item.bytes.size() < room ? item.bytes.size() : room;
        if (n > 0) std::memcpy(buffer, item.bytes.data(), n);
        item.bytes.erase(0, n);
        item.delayMs = 0;  // the rest is due at once
        done = item.bytes.empty();
        result = static_cast<std::int32_t>(n);
        break;
    }
    case ScriptReceiveBlock:
        sleepAfter = item.value;
        break;
    default:
        result = item.value;
        break;
    }
    if (done) {
        s.receives.pop_front();
        s.headSinceMs = nowMs();
    }
    return result;
}

}  // namespace

// --- the communication module's entry points ---------------------------------

#if !defined(KC_SCRIPT_NO_CREATE)
SCRIPT_EXPORT CommHandle KC_STDCALL commCreate(void) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
#if defined(KC_SCRIPT_CREATE_FAILS)
    CommHandle handle = 0;
#else
    CommHandle handle = s.nextHandle++;
#endif
    s.record("commCreate", handle);
    return handle;
}
#endif

SCRIPT_EXPORT int32_t KC_STDCALL commDelete(CommHandle handle) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.record("commDelete", handle);
    return 0;
}

SCRIPT_EXPORT int32_t KC_STDCALL commOpen(CommHandle handle, uintptr_t openArgument) {
    if (const ScriptCommPeer* peer = testPeer.load()) return peer->open(peer->context);
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.record("commOpen", handle, {decimal(static_cast<long long>(openArgument))});
    return s.open.next();
}

SCRIPT_EXPORT int32_t KC_STDCALL commClose(CommHandle handle) {
    if (const ScriptCommPeer* peer = testPeer.load()) {
        peer->close(peer->context);
        return 0;
    }
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.record("commClose", handle);
    return 0;
}

#if !defined(KC_SCRIPT_NO_SEND)
SCRIPT_EXPORT int32_t KC_STDCALL commSend(CommHandle handle, const char* bytes, int32_t count) {
    if (const ScriptCommPeer* peer = testPeer.load()) return peer->send(peer->context, bytes, count);
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    std::string sent;
    if (bytes != nullptr && count > 0) sent.assign(bytes, static_cast<std::size_t>(count));
    s.record("commSend", handle, {sent, decimal(count)});
    return count;
}
#endif

SCRIPT_EXPORT int32_t KC_STDCALL commReceive(CommHandle handle, char* buffer, int32_t size) {
    if (const ScriptCommPeer* peer = testPeer.load()) return peer->receive(peer->context, buffer, size);
    std::int32_t sleepAfter = 0;
    std::int32_t result = 0;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.mutex);
        s.record("commReceive", handle, {decimal(size)});
        result = receive(buffer, size, sleepAfter);
    }
    sleepMs(sleepAfter);
    return result;
}

SCRIPT_EXPORT int32_t KC_STDCALL commSetParameter(CommHandle handle, const char* name,
                                                  const char* value) {
    // While a peer is set no call is recorded (a long run would keep every
    // open's settings).
    if (const ScriptCommPeer* peer = testPeer.load()) {
        return peer->setParameter != nullptr ? peer->setParameter(peer->context, name, value) : 0;
    }
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.record("commSetParameter", handle, {name ? name : "", value ? value : ""});
    return 0;
}

#if !defined(KC_SCRIPT_NO_CHECK)
SCRIPT_EXPORT int32_t KC_STDCALL commCheck(CommHandle handle, int32_t mode) {
    if (const ScriptCommPeer* peer = testPeer.load()) return peer->check(peer->context, mode);
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.record("commCheck", handle, {decimal(mode)});
    return s.check.next();
}
#endif

SCRIPT_EXPORT const ScriptCommControl* scriptCommControl(void) { return &kControl; }
