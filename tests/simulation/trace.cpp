#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace kc::simulation {

namespace {

constexpr std::size_t kKeptLines = 60;

struct Trace {
    std::mutex mutex;
    std::deque<std::string> latest;
    std::vector<std::string> failure;
    bool kept = false;
};

Trace& traceState() {
    static Trace t;
    return t;
}

const bool printing = std::getenv("KC_SIMULATION_TRACE") != nullptr;

}  // namespace

void trace(long long atMs, const std::string& line) {
    std::string text = std::to_string(atMs) + " " + line;
    if (printing) std::fprintf(stderr, "%s\n", text.c_str());
    Trace& t = traceState();
    std::lock_guard<std::mutex> guard(t.mutex);
    t.latest.push_back(std::move(text));
    if (t.latest.size() > kKeptLines) t.latest.pop_front();
}

void keepTraceOfFailure() {
    Trace& t = traceState();
    std::lock_guard<std::mutex> guard(t.mutex);
    if (t.kept) return;
    t.kept = true;
    t.failure.assign(t.latest.begin(), t.latest.end());
}

std::vector<std::string> takeTraceOfFailure() {
    Trace& t = traceState();
    std::lock_guard<std::mutex> guard(t.mutex);
    return t.failure;
}

void resetTrace() {
    Trace& t = traceState();
    std::lock_guard<std::mutex> guard(t.mutex);
    t.latest.clear();
    t.failure.clear();
    t.kept = false;
}

}  // namespace kc::simulation
