#include "bench_host.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace kc::bench {

namespace {

template <std::size_t N>
void setText(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

void copyOut(char* buffer, std::int32_t size, const std::string& text) {
    if (buffer == nullptr || size <= 0) return;
    std::snprintf(buffer, static_cast<std::size_t>(size) + 1, "%s", text.c_str());
}

}  // namespace

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

BenchDatabase::BenchDatabase() {
    platform::initHostLock(&record_.lock);
    record_.context = reinterpret_cast<std::uintptr_t>(this);
    record_.readProtocolIdentity = &BenchDatabase::readProtocolIdentity;
    record_.beginParameters = &BenchDatabase::beginParameters;
    record_.nextParameter = &BenchDatabase::nextParameter;
    record_.readParameter = &BenchDatabase::readParameter;
    record_.fetchRequest = &BenchDatabase::fetchRequest;
    record_.releaseRequest = &BenchDatabase::releaseRequest;
    record_.completeRequest = &BenchDatabase::completeRequest;
    record_.failRequest = &BenchDatabase::failRequest;
    record_.checkDatabase = &BenchDatabase::checkDatabase;
    record_.describeRequest = &BenchDatabase::describeRequest;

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
        nodes_[i] = {&options_[i], i > 0 ? &nodes_[i - 1] : nullptr, i < 2 ? &nodes_[i + 1] : nullptr};
    }
    request_.options = &nodes_[0];
}

BenchDatabase::~BenchDatabase() { platform::destroyHostLock(&record_.lock); }

void BenchDatabase::setParameters(std::vector<std::pair<std::string, std::string>> parameters) {
    parameters_ = std::move(parameters);
    nextParameter_ = 0;
}

void BenchDatabase::arm(std::int64_t requests) { armed_ += requests; }

void BenchDatabase::record(std::size_t capacity) {
    recording_ = false;
    fetchTimes_.clear();
    releaseTimes_.clear();
    fetchTimes_.reserve(capacity);
    releaseTimes_.reserve(capacity);
    recording_ = true;
}

void BenchDatabase::stopRecording() { recording_ = false; }

HostCounts BenchDatabase::counts() const {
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

BenchDatabase& BenchDatabase::self(std::uintptr_t context) {
    return *reinterpret_cast<BenchDatabase*>(context);
}

std::int32_t KC_STDCALL BenchDatabase::readProtocolIdentity(std::uintptr_t c, std::uint32_t,
                                                             std::uint32_t, char* buffer,
                                                             std::int32_t size) {
    ++self(c).other_;
    copyOut(buffer, size - 1, "KC BENCH");
    return 0;
}

std::int32_t KC_STDCALL BenchDatabase::beginParameters(std::uintptr_t c, std::uint32_t,
                                                        std::uint32_t) {
    BenchDatabase& db = self(c);
    ++db.other_;
    db.nextParameter_ = 0;
    return 0;
}

std::int32_t KC_STDCALL BenchDatabase::nextParameter(std::uintptr_t c, std::uint32_t,
                                                      std::uint32_t, char* name,
                                                      std::int32_t nameSize, char* value,
                                                      std::int32_t valueSize) {
    BenchDatabase& db = self(c);
    ++db.other_;
    if (db.nextParameter_ >= db.parameters_.size()) return 1;
    const auto& p = db.parameters_[db.nextParameter_++];
    copyOut(name, nameSize, p.first);
    copyOut(value, valueSize, p.second);
    return 0;
}

std::int32_t KC_STDCALL BenchDatabase::readParameter(std::uintptr_t c, std::uint32_t,
                                                      std::uint32_t, const char*, char* value,
                                                      std::int32_t size) {
    ++self(c).other_;
    copyOut(value, size - 1, "");
    return 0;
}

KeyRequest* KC_STDCALL BenchDatabase::fetchRequest(std::uintptr_t c, std::uint32_t, std::uint32_t) {
    BenchDatabase& db = self(c);
    ++db.fetchRequest_;
    // Only the protocol thread takes from armed_, so the test and the
    // decrement need not be one step.
    if (db.armed_.load() <= 0) return nullptr;
    --db.armed_;
    ++db.handedOut_;
    if (db.recording_ && db.fetchTimes_.size() < db.fetchTimes_.capacity()) {
        db.fetchTimes_.push_back(nowNs());
    }
    return &db.request_;
}

std::int32_t KC_STDCALL BenchDatabase::releaseRequest(std::uintptr_t c, KeyRequest*) {
    BenchDatabase& db = self(c);
    if (db.recording_ && db.releaseTimes_.size() < db.releaseTimes_.capacity()) {
        db.releaseTimes_.push_back(nowNs());
    }
    ++db.releaseRequest_;
    return 0;
}

std::int32_t KC_STDCALL BenchDatabase::completeRequest(std::uintptr_t c, std::uint32_t,
                                                        std::uint32_t, KeyRequest*) {
    ++self(c).completeRequest_;
    return 0;
}

std::int32_t KC_STDCALL BenchDatabase::failRequest(std::uintptr_t c, std::uint32_t, std::uint32_t,
                                                    KeyRequest*, std::int32_t, const char*) {
    ++self(c).failRequest_;
    return 0;
}

std::int32_t KC_STDCALL BenchDatabase::checkDatabase(std::uintptr_t c) {
    ++self(c).checkDatabase_;
    return 1;
}

const char* KC_STDCALL BenchDatabase::describeRequest(std::uintptr_t c, std::uint32_t,
                                                       std::uint32_t, KeyRequest* request,
                                                       char* buffer) {
    ++self(c).describeRequest_;
    if (buffer == nullptr || request == nullptr) return nullptr;
    std::snprintf(buffer, 1025, "%.3s soba %.16s, kartica %.2s", request->requestType,
                  request->roomNumber, request->keyCount);
    return buffer;
}

}  // namespace kc::bench
