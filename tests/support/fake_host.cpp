#include "fake_host.h"

#include <cstring>

#include "platform/platform.h"

namespace kc::test {

void copyText(char* field, std::size_t fieldSize, const std::string& text) {
    if (fieldSize == 0) return;
    std::size_t n = text.size() < fieldSize - 1 ? text.size() : fieldSize - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

FakeDatabase::FakeDatabase() {
    platform::initHostLock(&record_.lock);
    record_.context = reinterpret_cast<std::uintptr_t>(this);
    record_.readProtocolIdentity = &FakeDatabase::readProtocolIdentity;
    record_.beginParameters = &FakeDatabase::beginParameters;
    record_.nextParameter = &FakeDatabase::nextParameter;
    record_.readParameter = &FakeDatabase::readParameter;
    record_.fetchRequest = &FakeDatabase::fetchRequest;
    record_.releaseRequest = &FakeDatabase::releaseRequest;
    record_.completeRequest = &FakeDatabase::completeRequest;
    record_.failRequest = &FakeDatabase::failRequest;
    record_.checkDatabase = &FakeDatabase::checkDatabase;
    record_.describeRequest = &FakeDatabase::describeRequest;
}

FakeDatabase::~FakeDatabase() { platform::destroyHostLock(&record_.lock); }

FakeDatabase& FakeDatabase::self(std::uintptr_t context) {
    return *reinterpret_cast<FakeDatabase*>(context);
}

void FakeDatabase::addParameter(std::string name, std::string value) {
    std::lock_guard<std::mutex> guard(mutex_);
    parameters_.emplace_back(std::move(name), std::move(value));
}
void FakeDatabase::clearParameters() {
    std::lock_guard<std::mutex> guard(mutex_);
    parameters_.clear();
}
void FakeDatabase::setIdentity(std::string identity) {
    std::lock_guard<std::mutex> guard(mutex_);
    identity_ = std::move(identity);
}
void FakeDatabase::setReadParameter(std::string name, std::string value) {
    std::lock_guard<std::mutex> guard(mutex_);
    readParameters_.emplace_back(std::move(name), std::move(value));
}
void FakeDatabase::queueRequest(KeyRequest* request) {
    std::lock_guard<std::mutex> guard(mutex_);
    requests_.push_back(request);
}
void FakeDatabase::queueCheckResults(std::vector<std::int32_t> results, std::int32_t steady) {
    std::lock_guard<std::mutex> guard(mutex_);
    checkResults_.assign(results.begin(), results.end());
    steadyCheck_ = steady;
}
void FakeDatabase::setDescription(std::string description) {
    std::lock_guard<std::mutex> guard(mutex_);
    hasDescription_ = true;
    description_ = std::move(description);
}
void FakeDatabase::clearDescription() {
    std::lock_guard<std::mutex> guard(mutex_);
    hasDescription_ = false;
}
void FakeDatabase::onCall(std::function<void(const HostCall&)> hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    hook_ = std::move(hook);
}

std::vector<HostCall> FakeDatabase::calls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}
std::vector<std::string> FakeDatabase::operations() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> names;
    for (const auto& call : calls_) names.push_back(call.operation);
    return names;
}
std::size_t FakeDatabase::countOf(const std::string& operation) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t n = 0;
    for (const auto& call : calls_) n += call.operation == operation ? 1 : 0;
    return n;
}
void FakeDatabase::clearCalls() {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
}

void FakeDatabase::record(HostCall call) {
    call.lockHeld = platform::hostLockHeld(&record_.lock);
    std::function<void(const HostCall&)> hook;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(call);
        hook = hook_;
    }
    if (hook) hook(call);
}

std::int32_t KC_STDCALL FakeDatabase::readProtocolIdentity(std::uintptr_t context, std::uint32_t low,
                                                           std::uint32_t high, char* buffer,
                                                           std::int32_t size) {
    FakeDatabase& db = self(context);
    std::string identity;
    {
        std::lock_guard<std::mutex> guard(db.mutex_);
        identity = db.identity_;
    }
    copyText(buffer, static_cast<std::size_t>(size) + 1, identity);
    db.record({"readProtocolIdentity", {low, high}, "", nullptr, size});
    return 0;
}

std::int32_t KC_STDCALL FakeDatabase::beginParameters(std::uintptr_t context, std::uint32_t low,
                                                      std::uint32_t high) {
    FakeDatabase& db = self(context);
    {
        std::lock_guard<std::mutex> guard(db.mutex_);
        db.nextParameter_ = 0;
    }
    db.record({"beginParameters", {low, high}});
    return 0;
}

std::int32_t KC_STDCALL FakeDatabase::nextParameter(std::uintptr_t context, std::uint32_t low,
                                                    std::uint32_t high, char* name,
                                                    std::int32_t nameSize, char* value,
                                                    std::int32_t valueSize) {
    FakeDatabase& db = self(context);
    std::pair<std::string, std::string> parameter;
    bool delivered = false;
    {
        std::lock_guard<std::mutex> guard(db.mutex_);
        if (db.nextParameter_ < db.parameters_.size()) {
            parameter = db.parameters_[db.nextParameter_++];
            delivered = true;
        }
    }
    if (delivered) {
        copyText(name, static_cast<std::size_t>(nameSize) + 1, parameter.first);
        copyText(value, static_cast<std::size_t>(valueSize) + 1, parameter.second);
    }
    db.record({"nextParameter", {low, high}, delivered ? parameter.first : "", nullptr, nameSize});
    return delivered ? 0 : 1;
}

std::int32_t KC_STDCALL FakeDatabase::readParameter(std::uintptr_t context, std::uint32_t low,
                                                    std::uint32_t high, const char* name,
                                                    char* value, std::int32_t size) {
    FakeDatabase& db = self(context);
    std::string found;
    bool has = false;
    {
        std::lock_guard<std::mutex> guard(db.mutex_);
        for (const auto& entry : db.readParameters_) {
            if (entry.first == name) {
                found = entry.second;
                has = true;
            }
        }
    }
    if (has) copyText(value, static_cast<std::size_t>(size) + 1, found);
    db.record({"readParameter", {low, high}, name ? name : "", nullptr, size});
    return has ? 0 : -1;
}

KeyRequest* KC_STDCALL FakeDatabase::fetchRequest(std::uintptr_t context, std::uint32_t low,
                                                  std::uint32_t high) {
    FakeDatabase& db = self(context);
    KeyRequest* request = nullptr;
    {
        std::lock_guard<std::mutex> guard(db.mutex_);
        if (!db.requests_.empty()) {
            request = db.requests_.front();
            db.requests_.pop_front();
        }
    }
    db.record({"fetchRequest", {low, high}, "", request});
    return request;
}

std::int32_t KC_STDCALL FakeDatabase::releaseRequest(std::uintptr_t context, KeyRequest* request) {
    self(context).record({"releaseRequest", {}, "", request});
    return 0;
}

std::int32_t KC_STDCALL FakeDatabase::completeRequest(std::uintptr_t context, std::uint32_t low,
                                                      std::uint32_t high, KeyRequest* copy) {
    HostCall call{"completeRequest", {low, high}, "", copy};
    if (copy) {
        call.answerValue.assign(copy->answerValue, strnlen(copy->answerValue, sizeof copy->answerValue));
        call.typeCode = copy->typeCode;
    }
    self(context).record(std::move(call));
    return 0;
}

std::int32_t KC_STDCALL FakeDatabase::failRequest(std::uintptr_t context, std::uint32_t low,
                                                  std::uint32_t high, KeyRequest* request,
                                                  std::int32_t code, const char* text) {
    self(context).record({"failRequest", {low, high}, text ? text : "", request, code});
    return 0;
}

std::int32_t KC_STDCALL FakeDatabase::checkDatabase(std::uintptr_t context) {
    FakeDatabase& db = self(context);
    std::int32_t result;
    {
        std::lock_guard<std::mutex> guard(db.mutex_);
        if (!db.checkResults_.empty()) {
            result = db.checkResults_.front();
            db.checkResults_.pop_front();
        } else {
            result = db.steadyCheck_;
        }
    }
    db.record({"checkDatabase", {}, "", nullptr, result});
    return result;
}

const char* KC_STDCALL FakeDatabase::describeRequest(std::uintptr_t context, std::uint32_t low,
                                                     std::uint32_t high, KeyRequest* request,
                                                     char* buffer) {
    FakeDatabase& db = self(context);
    bool has;
    std::string description;
    {
        std::lock_guard<std::mutex> guard(db.mutex_);
        has = db.hasDescription_;
        description = db.description_;
    }
    if (has && buffer) copyText(buffer, 1025, description);
    db.record({"describeRequest", {low, high}, "", request});
    return has ? buffer : nullptr;
}

}  // namespace kc::test
