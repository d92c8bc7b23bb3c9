#include "fake_host.h"

#include <cstring>

namespace kc::test {

void copyText(char* field, std::size_t fieldSize, const std::string& text) {
    if (fieldSize == 0) return;
    hostkit::writeText(field, static_cast<std::int32_t>(fieldSize - 1), text);
}

void FakeDatabase::addParameter(std::string name, std::string value) {
    parameters_.add(std::move(name), std::move(value));
}
void FakeDatabase::clearParameters() { parameters_.clear(); }
void FakeDatabase::setIdentity(std::string identity) {
    std::lock_guard<std::mutex> guard(mutex_);
    identity_ = std::move(identity);
}
void FakeDatabase::setReadParameter(std::string name, std::string value) {
    readParameters_.add(std::move(name), std::move(value));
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
void FakeDatabase::describeByRoom() {
    std::lock_guard<std::mutex> guard(mutex_);
    describeByRoom_ = true;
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
std::vector<std::string> FakeDatabase::completedValues() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> values;
    for (const auto& call : calls_) {
        if (call.operation == "completeRequest") values.push_back(call.answerValue);
    }
    return values;
}

void FakeDatabase::clearCalls() {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
}

void FakeDatabase::note(HostCall call) {
    call.lockHeld = lockHeld();
    std::function<void(const HostCall&)> hook;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(call);
        hook = hook_;
    }
    if (hook) hook(call);
}

std::int32_t FakeDatabase::readProtocolIdentity(host::Id64 id, char* buffer, std::int32_t size) {
    std::string identity;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        identity = identity_;
    }
    hostkit::writeText(buffer, size, identity);
    note({"readProtocolIdentity", id, "", nullptr, size});
    return 0;
}

std::int32_t FakeDatabase::beginParameters(host::Id64 id) {
    parameters_.rewind();
    note({"beginParameters", id});
    return 0;
}

std::int32_t FakeDatabase::nextParameter(host::Id64 id, char* name, std::int32_t nameSize,
                                         char* value, std::int32_t valueSize) {
    std::int32_t result = parameters_.next(name, nameSize, value, valueSize);
    note({"nextParameter", id, result == 0 ? std::string(name) : "", nullptr, nameSize});
    return result;
}

std::int32_t FakeDatabase::readParameter(host::Id64 id, const char* name, char* value,
                                         std::int32_t size) {
    std::string found;
    bool has = readParameters_.find(name, found);
    if (has) hostkit::writeText(value, size, found);
    note({"readParameter", id, name ? name : "", nullptr, size});
    return has ? 0 : -1;
}

KeyRequest* FakeDatabase::fetchRequest(host::Id64 id) {
    KeyRequest* request = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!requests_.empty()) {
            request = requests_.front();
            requests_.pop_front();
        }
    }
    note({"fetchRequest", id, "", request});
    return request;
}

std::int32_t FakeDatabase::releaseRequest(KeyRequest* request) {
    note({"releaseRequest", {}, "", request});
    return 0;
}

std::int32_t FakeDatabase::completeRequest(host::Id64 id, KeyRequest* copy) {
    HostCall call{"completeRequest", id, "", copy};
    if (copy) {
        call.answerValue.assign(copy->answerValue, strnlen(copy->answerValue, sizeof copy->answerValue));
        call.typeCode = copy->typeCode;
    }
    note(std::move(call));
    return 0;
}

std::int32_t FakeDatabase::failRequest(host::Id64 id, KeyRequest* request, std::int32_t code,
                                       const char* text) {
    note({"failRequest", id, text ? text : "", request, code});
    return 0;
}

std::int32_t FakeDatabase::checkDatabase() {
    std::int32_t result;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!checkResults_.empty()) {
            result = checkResults_.front();
            checkResults_.pop_front();
        } else {
            result = steadyCheck_;
        }
    }
    note({"checkDatabase", {}, "", nullptr, result});
    return result;
}

const char* FakeDatabase::describeRequest(host::Id64 id, KeyRequest* request, char* buffer) {
    bool has;
    std::string description;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        has = hasDescription_;
        description = description_;
        if (describeByRoom_ && request != nullptr) {
            has = true;
            description = "room " + std::string(request->roomNumber,
                                                strnlen(request->roomNumber, sizeof request->roomNumber));
        }
    }
    if (has && buffer) hostkit::writeText(buffer, 1024, description);
    note({"describeRequest", id, "", request});
    return has ? buffer : nullptr;
}

}  // namespace kc::test
