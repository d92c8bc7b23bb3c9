/*
 * Hands queued requests to the module and tells the ledger what happens to them. A call coming
 * through the record passes entered first, where the ledger checks it; fetchRequest then takes the
 * front of the queue, the operations on a request report to the ledger, and releaseRequest may put
 * the record back. The queue and the settings kept beside it share mutex_. The queue holds bare
 * pointers, so the records must outlive their stay in it and with the module.
 */
#include "hostkit/ledger_database.h"

#include <cstring>

namespace kc::hostkit {

LedgerDatabase::LedgerDatabase(RequestLedger& ledger, int number, Id64 id)
    : ledger_(ledger), number_(number), id_(id) {}

void LedgerDatabase::expectProtocolId(Id64 protocolId) {
    std::lock_guard<std::mutex> guard(mutex_);
    checkProtocolId_ = true;
    protocolId_ = protocolId;
}

void LedgerDatabase::setIdentity(std::string identity) {
    std::lock_guard<std::mutex> guard(mutex_);
    hasIdentity_ = true;
    identity_ = std::move(identity);
}

void LedgerDatabase::setDescriber(std::function<std::string(const KeyRequest&)> describer) {
    std::lock_guard<std::mutex> guard(mutex_);
    describer_ = std::move(describer);
}

void LedgerDatabase::queue(KeyRequest* request) {
    std::lock_guard<std::mutex> guard(mutex_);
    queue_.push_back(request);
}

std::size_t LedgerDatabase::queued() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return queue_.size();
}

void LedgerDatabase::clearQueue() {
    std::lock_guard<std::mutex> guard(mutex_);
    queue_.clear();
}

void LedgerDatabase::entered(const CallInfo& call) {
    // Counted before the checks, so a call that breaks a rule is included.
    ++operations_;
    ledger_.checkCall(number_, call.operation, lockHeld(), busyCount());
    if (call.kind == IdKind::DatabaseId) {
        ledger_.checkId(number_, call.operation, "DatabaseId", id_, call.id);
    } else if (call.kind == IdKind::ProtocolId) {
        // The flag and the expected id are set together in expectProtocolId, so both are read
        // under one lock.
        std::lock_guard<std::mutex> guard(mutex_);
        bool check = checkProtocolId_;
        Id64 expected = protocolId_;
        if (check) ledger_.checkId(number_, call.operation, "ProtocolId", expected, call.id);
    }
}

std::int32_t LedgerDatabase::readProtocolIdentity(Id64, char* buffer, std::int32_t size) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A separate flag marks the identity as set, so even an empty one is answered with 0.
    if (!hasIdentity_) return -1;
    writeText(buffer, size, identity_);
    return 0;
}

std::int32_t LedgerDatabase::beginParameters(Id64) {
    parameters_.rewind();
    return 0;
}

std::int32_t LedgerDatabase::nextParameter(Id64, char* name, std::int32_t nameSize, char* value,
                                           std::int32_t valueSize) {
    return parameters_.next(name, nameSize, value, valueSize);
}

std::int32_t LedgerDatabase::readParameter(Id64, const char* name, char* value,
                                           std::int32_t size) {
    std::string found;
    bool has = parameters_.find(name, found);
    // Runs whether or not the name was found, so a result of -1 does not mean the buffer was left
    // alone.
    writeText(value, size, found);
    return has ? 0 : -1;
}

KeyRequest* LedgerDatabase::fetchRequest(Id64) {
    // Asked before the queue is touched, so a refused fetch leaves the next request in its place.
    if (!ledger_.mayFetch(number_)) return nullptr;
    KeyRequest* request = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (queue_.empty()) return nullptr;
        request = queue_.front();
        queue_.pop_front();
    }
    ledger_.fetched(number_, request);
    return request;
}

std::int32_t LedgerDatabase::releaseRequest(KeyRequest* request) {
    // The ledger is called first so that the release is booked even when offerAgain_ is false.
    // With B and C queued, a returned A makes the order A, B, C, and the next successful fetch
    // yields A again.
    if (ledger_.released(number_, request) && offerAgain_) {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.push_front(request);
    }
    return 0;
}

std::int32_t LedgerDatabase::completeRequest(Id64, KeyRequest* copy) {
    ledger_.completed(number_, copy);
    return 0;
}

std::int32_t LedgerDatabase::failRequest(Id64, KeyRequest* request, std::int32_t code,
                                         const char* text) {
    ledger_.failed(number_, request, code, text);
    return 0;
}

std::int32_t LedgerDatabase::checkDatabase() { return checkResult_; }

const char* LedgerDatabase::describeRequest(Id64, KeyRequest* request, char* buffer) {
    // The ledger hears of the call even when the buffer is null.
    if (!ledger_.described(number_, request) || buffer == nullptr) return nullptr;
    std::function<std::string(const KeyRequest&)> describer;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Copied so that the describer runs without mutex_ held; it may then call functions such
        // as queued(), which would otherwise deadlock.
        describer = describer_;
    }
    // The room number may fill its array without a terminator, so strnlen stops at the array's
    // size.
    std::string text = describer ? describer(*request)
                                 : "room " + std::string(request->roomNumber,
                                                         strnlen(request->roomNumber,
                                                                 sizeof request->roomNumber));
    writeText(buffer, 1024, text);
    return buffer;
}

}  // namespace kc::hostkit
