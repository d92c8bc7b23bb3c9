#include "harness/harness_database.h"

#include <cstring>

#include "platform/platform.h"

namespace kc::harness {
namespace {

const char kIdentity[] = "kc_harness";

// Writes text into a buffer of room for size characters and the terminator.
void deliver(char* buffer, std::int32_t size, const std::string& text) {
    if (buffer == nullptr || size < 0) return;
    std::size_t n = text.size() < static_cast<std::size_t>(size) ? text.size()
                                                                 : static_cast<std::size_t>(size);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Runs one operation's body; no exception may travel back into the module's
// frames, so one that escapes yields the operation's default.
template <typename Result, typename Body>
Result guarded(Result fallback, Body body) {
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

bool sameName(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return i == a.size() && b[i] == '\0';
}

}  // namespace

HarnessDatabase::HarnessDatabase(int number, IdHalves id, IdHalves protocolId,
                                 const ParameterList& parameters, RequestLedger& ledger)
    : number_(number), id_(id), protocolId_(protocolId), parameters_(parameters), ledger_(ledger) {
    platform::initHostLock(&record_.lock);
    record_.context = reinterpret_cast<std::uintptr_t>(this);
    record_.readProtocolIdentity = &HarnessDatabase::readProtocolIdentity;
    record_.beginParameters = &HarnessDatabase::beginParameters;
    record_.nextParameter = &HarnessDatabase::nextParameter;
    record_.readParameter = &HarnessDatabase::readParameter;
    record_.fetchRequest = &HarnessDatabase::fetchRequest;
    record_.releaseRequest = &HarnessDatabase::releaseRequest;
    record_.completeRequest = &HarnessDatabase::completeRequest;
    record_.failRequest = &HarnessDatabase::failRequest;
    record_.checkDatabase = &HarnessDatabase::checkDatabase;
    record_.describeRequest = &HarnessDatabase::describeRequest;
}

HarnessDatabase::~HarnessDatabase() { platform::destroyHostLock(&record_.lock); }

HarnessDatabase& HarnessDatabase::self(std::uintptr_t context) {
    return *reinterpret_cast<HarnessDatabase*>(context);
}

void HarnessDatabase::checkCall(const char* operation) {
    if (!platform::hostLockHeld(&record_.lock)) {
        ledger_.violation(std::string(operation) + " on database " + std::to_string(number_) +
                          " called without holding the database's lock");
    }
    if (record_.busyCount <= 0) {
        ledger_.violation(std::string(operation) + " on database " + std::to_string(number_) +
                          " called without raising busyCount");
    }
}

void HarnessDatabase::checkId(const char* operation, const char* what, IdHalves expected,
                              std::uint32_t low, std::uint32_t high) {
    if (low == expected.low && high == expected.high) return;
    ledger_.violation(std::string(operation) + " on database " + std::to_string(number_) +
                      " with " + what + " " + std::to_string(low) + "/" + std::to_string(high) +
                      " (low/high) instead of " + std::to_string(expected.low) + "/" +
                      std::to_string(expected.high));
}

std::int32_t KC_STDCALL HarnessDatabase::readProtocolIdentity(std::uintptr_t context,
                                                              std::uint32_t low,
                                                              std::uint32_t high, char* buffer,
                                                              std::int32_t size) {
    return guarded(std::int32_t{-1}, [&] {
        HarnessDatabase& db = self(context);
        db.checkCall("readProtocolIdentity");
        db.checkId("readProtocolIdentity", "DatabaseId", db.id_, low, high);
        deliver(buffer, size, kIdentity);
        return 0;
    });
}

std::int32_t KC_STDCALL HarnessDatabase::beginParameters(std::uintptr_t context,
                                                         std::uint32_t low, std::uint32_t high) {
    return guarded(std::int32_t{-1}, [&] {
        HarnessDatabase& db = self(context);
        db.checkCall("beginParameters");
        db.checkId("beginParameters", "ProtocolId", db.protocolId_, low, high);
        db.nextParameter_ = 0;
        return 0;
    });
}

std::int32_t KC_STDCALL HarnessDatabase::nextParameter(std::uintptr_t context, std::uint32_t low,
                                                       std::uint32_t high, char* name,
                                                       std::int32_t nameSize, char* value,
                                                       std::int32_t valueSize) {
    return guarded(std::int32_t{-1}, [&] {
        HarnessDatabase& db = self(context);
        db.checkCall("nextParameter");
        db.checkId("nextParameter", "ProtocolId", db.protocolId_, low, high);
        if (db.nextParameter_ >= db.parameters_.size()) return 1;
        const auto& parameter = db.parameters_[db.nextParameter_++];
        deliver(name, nameSize, parameter.first);
        deliver(value, valueSize, parameter.second);
        return 0;
    });
}

std::int32_t KC_STDCALL HarnessDatabase::readParameter(std::uintptr_t context, std::uint32_t low,
                                                       std::uint32_t high, const char* name,
                                                       char* value, std::int32_t size) {
    return guarded(std::int32_t{-1}, [&] {
        HarnessDatabase& db = self(context);
        db.checkCall("readParameter");
        db.checkId("readParameter", "DatabaseId", db.id_, low, high);
        if (name != nullptr) {
            for (const auto& parameter : db.parameters_) {
                if (sameName(parameter.first, name)) {
                    deliver(value, size, parameter.second);
                    return 0;
                }
            }
        }
        deliver(value, size, "");
        return -1;
    });
}

KeyRequest* KC_STDCALL HarnessDatabase::fetchRequest(std::uintptr_t context, std::uint32_t low,
                                                     std::uint32_t high) {
    return guarded(static_cast<KeyRequest*>(nullptr), [&] {
        HarnessDatabase& db = self(context);
        db.checkCall("fetchRequest");
        db.checkId("fetchRequest", "DatabaseId", db.id_, low, high);
        return db.ledger_.fetch(db.number_);
    });
}

std::int32_t KC_STDCALL HarnessDatabase::releaseRequest(std::uintptr_t context,
                                                        KeyRequest* request) {
    return guarded(std::int32_t{-1}, [&] {
        HarnessDatabase& db = self(context);
        db.checkCall("releaseRequest");
        db.ledger_.release(db.number_, request);
        return 0;
    });
}

std::int32_t KC_STDCALL HarnessDatabase::completeRequest(std::uintptr_t context,
                                                         std::uint32_t low, std::uint32_t high,
                                                         KeyRequest* copy) {
    return guarded(std::int32_t{-1}, [&] {
        HarnessDatabase& db = self(context);
        db.checkCall("completeRequest");
        db.checkId("completeRequest", "DatabaseId", db.id_, low, high);
        db.ledger_.complete(db.number_, copy);
        return 0;
    });
}

std::int32_t KC_STDCALL HarnessDatabase::failRequest(std::uintptr_t context, std::uint32_t low,
                                                     std::uint32_t high, KeyRequest* request,
                                                     std::int32_t code, const char* text) {
    return guarded(std::int32_t{-1}, [&] {
        HarnessDatabase& db = self(context);
        db.checkCall("failRequest");
        db.checkId("failRequest", "DatabaseId", db.id_, low, high);
        db.ledger_.fail(db.number_, request, code, text);
        return 0;
    });
}

std::int32_t KC_STDCALL HarnessDatabase::checkDatabase(std::uintptr_t context) {
    return guarded(std::int32_t{1}, [&] {
        HarnessDatabase& db = self(context);
        db.checkCall("checkDatabase");
        return 1;
    });
}

const char* KC_STDCALL HarnessDatabase::describeRequest(std::uintptr_t context, std::uint32_t low,
                                                        std::uint32_t high, KeyRequest* request,
                                                        char* buffer) {
    return guarded(static_cast<const char*>(nullptr), [&] {
        HarnessDatabase& db = self(context);
        db.checkCall("describeRequest");
        db.checkId("describeRequest", "DatabaseId", db.id_, low, high);
        return db.ledger_.describe(db.number_, request, buffer);
    });
}

}  // namespace kc::harness
