// A fake host database: a real HostDatabase record with stdcall operations
// whose context points back to this object. Tests script its answers and read
// back every call the module made, in order, with its arguments.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/host_calls.h"
#include "kc/host_database.h"

namespace kc::test {

struct HostCall {
    std::string operation;   // "fetchRequest", "failRequest", ...
    host::Id64 id;           // DatabaseId or ProtocolId, where the call has one
    std::string text;        // parameter name, fail text
    KeyRequest* request = nullptr;
    std::int32_t number = 0;  // buffer size, fail code
    bool lockHeld = false;    // the record's lock was held during the call
    std::string answerValue;  // completeRequest: the copy's answerValue then
    std::int64_t typeCode = 0;  // completeRequest: the copy's typeCode then
};

class FakeDatabase {
public:
    FakeDatabase();
    ~FakeDatabase();
    FakeDatabase(const FakeDatabase&) = delete;
    FakeDatabase& operator=(const FakeDatabase&) = delete;

    HostDatabase* record() { return &record_; }

    // Protocol parameters delivered by beginParameters/nextParameter, in order.
    void addParameter(std::string name, std::string value);
    void clearParameters();
    // readProtocolIdentity's text, and readParameter's values by name.
    void setIdentity(std::string identity);
    void setReadParameter(std::string name, std::string value);

    // fetchRequest hands these out in order, then null.
    void queueRequest(KeyRequest* request);
    // checkDatabase answers these in order, then `steady`.
    void queueCheckResults(std::vector<std::int32_t> results, std::int32_t steady = 1);
    // describeRequest's text; without one it returns null.
    void setDescription(std::string description);
    void clearDescription();

    // Called inside an operation (under the record's lock), for tests that
    // need to act at that moment.
    void onCall(std::function<void(const HostCall&)> hook);

    std::vector<HostCall> calls() const;
    std::vector<std::string> operations() const;  // just the names
    std::size_t countOf(const std::string& operation) const;
    void clearCalls();

private:
    static FakeDatabase& self(std::uintptr_t context);
    void record(HostCall call);

    static std::int32_t KC_STDCALL readProtocolIdentity(std::uintptr_t, std::uint32_t, std::uint32_t,
                                                        char*, std::int32_t);
    static std::int32_t KC_STDCALL beginParameters(std::uintptr_t, std::uint32_t, std::uint32_t);
    static std::int32_t KC_STDCALL nextParameter(std::uintptr_t, std::uint32_t, std::uint32_t, char*,
                                                 std::int32_t, char*, std::int32_t);
    static std::int32_t KC_STDCALL readParameter(std::uintptr_t, std::uint32_t, std::uint32_t,
                                                 const char*, char*, std::int32_t);
    static KeyRequest* KC_STDCALL fetchRequest(std::uintptr_t, std::uint32_t, std::uint32_t);
    static std::int32_t KC_STDCALL releaseRequest(std::uintptr_t, KeyRequest*);
    static std::int32_t KC_STDCALL completeRequest(std::uintptr_t, std::uint32_t, std::uint32_t,
                                                   KeyRequest*);
    static std::int32_t KC_STDCALL failRequest(std::uintptr_t, std::uint32_t, std::uint32_t,
                                               KeyRequest*, std::int32_t, const char*);
    static std::int32_t KC_STDCALL checkDatabase(std::uintptr_t);
    static const char* KC_STDCALL describeRequest(std::uintptr_t, std::uint32_t, std::uint32_t,
                                                  KeyRequest*, char*);

    HostDatabase record_{};
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> parameters_;
    std::size_t nextParameter_ = 0;
    std::string identity_;
    std::vector<std::pair<std::string, std::string>> readParameters_;
    std::deque<KeyRequest*> requests_;
    std::deque<std::int32_t> checkResults_;
    std::int32_t steadyCheck_ = 1;
    bool hasDescription_ = false;
    std::string description_;
    std::function<void(const HostCall&)> hook_;
    std::vector<HostCall> calls_;
};

// Copies text into a fixed field, cut to fit and always terminated.
void copyText(char* field, std::size_t fieldSize, const std::string& text);

}  // namespace kc::test
