#include "tracking_database.h"

#include <cstdio>
#include <cstring>

#include "fake_host.h"
#include "platform/platform.h"

namespace kc::test {

TrackingDatabase::TrackingDatabase(RequestLedger& ledger, int index, host::Id64 id)
    : ledger_(ledger), index_(index), id_(id) {
    platform::initHostLock(&record_.lock);
    record_.context = reinterpret_cast<std::uintptr_t>(this);
    record_.beginParameters = &TrackingDatabase::beginParameters;
    record_.nextParameter = &TrackingDatabase::nextParameter;
    record_.fetchRequest = &TrackingDatabase::fetchRequest;
    record_.releaseRequest = &TrackingDatabase::releaseRequest;
    record_.completeRequest = &TrackingDatabase::completeRequest;
    record_.failRequest = &TrackingDatabase::failRequest;
    record_.checkDatabase = &TrackingDatabase::checkDatabase;
    record_.describeRequest = &TrackingDatabase::describeRequest;
}

TrackingDatabase::~TrackingDatabase() { platform::destroyHostLock(&record_.lock); }

TrackingDatabase& TrackingDatabase::self(std::uintptr_t context) {
    return *reinterpret_cast<TrackingDatabase*>(context);
}

void TrackingDatabase::addParameter(std::string name, std::string value) {
    std::lock_guard<std::mutex> guard(mutex_);
    parameters_.emplace_back(std::move(name), std::move(value));
}

void TrackingDatabase::queue(KeyRequest* request) {
    std::lock_guard<std::mutex> guard(mutex_);
    queue_.push_back(request);
}

void TrackingDatabase::clearQueue() {
    std::lock_guard<std::mutex> guard(mutex_);
    queue_.clear();
}

std::size_t TrackingDatabase::queued() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return queue_.size();
}

void TrackingDatabase::enter(std::uint32_t low, std::uint32_t high, bool hasId) {
    ++operations_;
    if (!platform::hostLockHeld(&record_.lock)) ledger_.problem("an operation without the lock");
    if (record_.busyCount < 1) ledger_.problem("an operation without busyCount raised");
    if (hasId && host::Id64{low, high} != id_) ledger_.problem("an operation with another DatabaseId");
}

std::int32_t KC_STDCALL TrackingDatabase::beginParameters(std::uintptr_t context, std::uint32_t,
                                                          std::uint32_t) {
    TrackingDatabase& db = self(context);
    db.enter(0, 0, false);
    std::lock_guard<std::mutex> guard(db.mutex_);
    db.nextParameter_ = 0;
    return 0;
}

std::int32_t KC_STDCALL TrackingDatabase::nextParameter(std::uintptr_t context, std::uint32_t,
                                                        std::uint32_t, char* name,
                                                        std::int32_t nameSize, char* value,
                                                        std::int32_t valueSize) {
    TrackingDatabase& db = self(context);
    db.enter(0, 0, false);
    std::lock_guard<std::mutex> guard(db.mutex_);
    if (db.nextParameter_ >= db.parameters_.size()) return 1;
    const auto& parameter = db.parameters_[db.nextParameter_++];
    copyText(name, static_cast<std::size_t>(nameSize) + 1, parameter.first);
    copyText(value, static_cast<std::size_t>(valueSize) + 1, parameter.second);
    return 0;
}

KeyRequest* KC_STDCALL TrackingDatabase::fetchRequest(std::uintptr_t context, std::uint32_t low,
                                                      std::uint32_t high) {
    TrackingDatabase& db = self(context);
    db.enter(low, high, true);
    KeyRequest* request = nullptr;
    {
        std::lock_guard<std::mutex> guard(db.mutex_);
        if (db.queue_.empty()) return nullptr;
        request = db.queue_.front();
        db.queue_.pop_front();
    }
    db.ledger_.fetched(db.index_, request);
    return request;
}

std::int32_t KC_STDCALL TrackingDatabase::releaseRequest(std::uintptr_t context, KeyRequest* request) {
    TrackingDatabase& db = self(context);
    db.enter(0, 0, false);
    if (db.ledger_.released(db.index_, request) && db.offerAgain_) {
        std::lock_guard<std::mutex> guard(db.mutex_);
        db.queue_.push_front(request);
    }
    return 0;
}

std::int32_t KC_STDCALL TrackingDatabase::completeRequest(std::uintptr_t context, std::uint32_t low,
                                                          std::uint32_t high, KeyRequest* copy) {
    TrackingDatabase& db = self(context);
    db.enter(low, high, true);
    db.ledger_.completed(db.index_, copy);
    return 0;
}

std::int32_t KC_STDCALL TrackingDatabase::failRequest(std::uintptr_t context, std::uint32_t low,
                                                      std::uint32_t high, KeyRequest* request,
                                                      std::int32_t code, const char* text) {
    TrackingDatabase& db = self(context);
    db.enter(low, high, true);
    if (code != 0) db.ledger_.problem("failRequest with a code other than 0");
    db.ledger_.failed(db.index_, request, text);
    return 0;
}

std::int32_t KC_STDCALL TrackingDatabase::checkDatabase(std::uintptr_t context) {
    TrackingDatabase& db = self(context);
    db.enter(0, 0, false);
    return db.checkResult_;
}

const char* KC_STDCALL TrackingDatabase::describeRequest(std::uintptr_t context, std::uint32_t low,
                                                         std::uint32_t high, KeyRequest* request,
                                                         char* buffer) {
    TrackingDatabase& db = self(context);
    db.enter(low, high, true);
    db.ledger_.described(db.index_, request);
    if (buffer == nullptr || request == nullptr) return nullptr;
    std::snprintf(buffer, 1025, "room %.128s", request->roomNumber);
    return buffer;
}

}  // namespace kc::test
