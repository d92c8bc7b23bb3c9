/*
 * Plays the host for the protocol module under test, giving out the same request object for as
 * long as the armed count lasts. The bench raises that count with arm(), the protocol thread
 * lowers it in fetchRequest, and the bench follows progress through the call counters. These
 * counters are atomic because both sides use them; the two time lists are plain vectors, to be
 * read after stopRecording once the calls have ended.
 */
#include "bench_host.h"

#include <chrono>
#include <cstdio>
#include <cstring>


namespace kc::bench {

namespace {

// N comes from the array itself, so a text that is too long is cut to the field and still ends in
// a zero byte.
template <std::size_t N>
void setText(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

}  // namespace

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

BenchDatabase::BenchDatabase() {
    // A typical new-guest request: room, two keys, three nights, two of
    // three options chosen.
    setText(request_.requestType, "KRN");
    setText(request_.roomNumber, "101");
    setText(request_.keyCount, "2");
    request_.arrival = {0, 0, 14, 19, 11, 124, 0, 0, 0};
    request_.departure = {0, 0, 11, 22, 11, 124, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        std::snprintf(options_[i].number, sizeof options_[i].number, "%d", i + 1);
        options_[i].selected = i != 1 ? 1 : 0;
        // Links the nodes both ways, with null at either end: node 1 points to option 2, then to
        // nodes 0 and 2. The pointers lead into this object's own arrays, so the request is valid
        // only while the object lives.
        nodes_[i] = {&options_[i], i > 0 ? &nodes_[i - 1] : nullptr, i < 2 ? &nodes_[i + 1] : nullptr};
    }
    request_.options = &nodes_[0];
}

void BenchDatabase::arm(std::int64_t requests) { armed_ += requests; }

void BenchDatabase::record(std::size_t capacity) {
    // Recording goes off before the lists are touched and on again only when both have their room,
    // since the flag is what lets the protocol's calls append to them.
    recording_ = false;
    fetchTimes_.clear();
    releaseTimes_.clear();
    fetchTimes_.reserve(capacity);
    releaseTimes_.reserve(capacity);
    recording_ = true;
}

void BenchDatabase::stopRecording() { recording_ = false; }

HostCounts BenchDatabase::counts() const {
    // Each counter is loaded on its own, so while the protocol runs the figures may be a few calls
    // apart.
    HostCounts c;
    c.checkDatabase = checkDatabase_;
    c.fetchRequest = fetchRequest_;
    c.handedOut = handedOut_;
    c.describeRequest = describeRequest_;
    c.completeRequest = completeRequest_;
    c.failRequest = failRequest_;
    c.releaseRequest = releaseRequest_;
    c.other = other_;
    return c;
}

std::int32_t BenchDatabase::readProtocolIdentity(hostkit::Id64, char* buffer, std::int32_t size) {
    ++other_;
    hostkit::writeText(buffer, size, "KC BENCH");
    return 0;
}

std::int32_t BenchDatabase::beginParameters(hostkit::Id64) {
    ++other_;
    // Lets a second start enumerate the parameters from the first one again.
    parameters_.rewind();
    return 0;
}

std::int32_t BenchDatabase::nextParameter(hostkit::Id64, char* name, std::int32_t nameSize,
                                          char* value, std::int32_t valueSize) {
    ++other_;
    return parameters_.next(name, nameSize, value, valueSize);
}

std::int32_t BenchDatabase::readParameter(hostkit::Id64, const char*, char* value,
                                          std::int32_t size) {
    ++other_;
    hostkit::writeText(value, size, "");
    return 0;
}

KeyRequest* BenchDatabase::fetchRequest(hostkit::Id64) {
    ++fetchRequest_;
    // Only the protocol thread takes from armed_, so the test and the
    // decrement need not be one step.
    if (armed_.load() <= 0) return nullptr;
    --armed_;
    ++handedOut_;
    // Appends only within the reserved room, so the list never reallocates during a run; times
    // beyond it are dropped while the counting goes on.
    if (recording_ && fetchTimes_.size() < fetchTimes_.capacity()) fetchTimes_.push_back(nowNs());
    return &request_;
}

std::int32_t BenchDatabase::releaseRequest(KeyRequest*) {
    if (recording_ && releaseTimes_.size() < releaseTimes_.capacity()) {
        releaseTimes_.push_back(nowNs());
    }
    // Raised after the time is noted, so whoever waits for this count finds the time of that
    // release already in the list.
    ++releaseRequest_;
    return 0;
}

std::int32_t BenchDatabase::completeRequest(hostkit::Id64, KeyRequest*) {
    ++completeRequest_;
    return 0;
}

std::int32_t BenchDatabase::failRequest(hostkit::Id64, KeyRequest*, std::int32_t, const char*) {
    ++failRequest_;
    return 0;
}

std::int32_t BenchDatabase::checkDatabase() {
    ++checkDatabase_;
    return 1;
}

const char* BenchDatabase::describeRequest(hostkit::Id64, KeyRequest* request, char* buffer) {
    ++describeRequest_;
    if (buffer == nullptr || request == nullptr) return nullptr;
    // The caller's buffer must hold 1025 bytes. The precisions cap how much is read from each
    // field, and the bench's request gives "KRN soba 101, kartica 2".
    std::snprintf(buffer, 1025, "%.3s soba %.16s, kartica %.2s", request->requestType,
                  request->roomNumber, request->keyCount);
    return buffer;
}

}  // namespace kc::bench
