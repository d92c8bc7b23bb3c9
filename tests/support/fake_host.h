// A fake host database on the host kit: tests script its answers and read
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
#include "hostkit/database.h"
#include "hostkit/parameter_list.h"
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

class FakeDatabase : public hostkit::Database {
public:
    FakeDatabase() = default;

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
    // describeRequest's text: "room " and the request's roomNumber, so that
    // log lines name their request.
    void describeByRoom();

    // Called inside an operation (under the record's lock), for tests that
    // need to act at that moment.
    void onCall(std::function<void(const HostCall&)> hook);

    std::vector<HostCall> calls() const;
    std::vector<std::string> operations() const;  // just the names
    std::size_t countOf(const std::string& operation) const;
    // The answerValue of every completeRequest, in order.
    std::vector<std::string> completedValues() const;
    void clearCalls();

protected:
    std::int32_t readProtocolIdentity(host::Id64, char*, std::int32_t) override;
    std::int32_t beginParameters(host::Id64) override;
    std::int32_t nextParameter(host::Id64, char*, std::int32_t, char*, std::int32_t) override;
    std::int32_t readParameter(host::Id64, const char*, char*, std::int32_t) override;
    KeyRequest* fetchRequest(host::Id64) override;
    std::int32_t releaseRequest(KeyRequest*) override;
    std::int32_t completeRequest(host::Id64, KeyRequest*) override;
    std::int32_t failRequest(host::Id64, KeyRequest*, std::int32_t, const char*) override;
    std::int32_t checkDatabase() override;
    const char* describeRequest(host::Id64, KeyRequest*, char*) override;

private:
    void note(HostCall call);

    mutable std::mutex mutex_;
    hostkit::ParameterList parameters_;
    hostkit::ParameterList readParameters_;
    std::string identity_;
    std::deque<KeyRequest*> requests_;
    std::deque<std::int32_t> checkResults_;
    std::int32_t steadyCheck_ = 1;
    bool hasDescription_ = false;
    std::string description_;
    bool describeByRoom_ = false;
    std::function<void(const HostCall&)> hook_;
    std::vector<HostCall> calls_;
};

// Copies text into a fixed field, cut to fit and always terminated.
void copyText(char* field, std::size_t fieldSize, const std::string& text);

}  // namespace kc::test
