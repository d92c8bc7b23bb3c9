// A host database that keeps the books: it hands out the requests queued on
// it, reports every operation on them to a RequestLedger, and has the
// ledger check each call (lock held, busyCount raised, its own DatabaseId
// and ProtocolId). Its parameters come from a ParameterList, which also
// answers readParameter.
//
// A request released without an outcome (the protocol thread stopped while
// it was out) goes back to the front of the queue, as a host would offer it
// again, unless setOfferAgain(false); the same record then starts a new
// episode.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "hostkit/database.h"
#include "hostkit/parameter_list.h"
#include "hostkit/request_ledger.h"

namespace kc::hostkit {

class LedgerDatabase : public Database {
public:
    // number: how the ledger and its messages name the database.
    LedgerDatabase(RequestLedger& ledger, int number, Id64 id);

    Id64 id() const { return id_; }
    int number() const { return number_; }

    ParameterList& parameters() { return parameters_; }
    void addParameter(std::string name, std::string value) {
        parameters_.add(std::move(name), std::move(value));
    }
    // The ProtocolId beginParameters and nextParameter must get; unchecked
    // unless set.
    void expectProtocolId(Id64 protocolId);
    // readProtocolIdentity's text; without one it answers the default.
    void setIdentity(std::string identity);
    // describeRequest's text for a request; "room <roomNumber>" unless set.
    void setDescriber(std::function<std::string(const KeyRequest&)> describer);

    void queue(KeyRequest* request);
    std::size_t queued() const;
    void clearQueue();
    // checkDatabase's answer (1 unless set).
    void setCheckResult(std::int32_t result) { checkResult_ = result; }
    void setOfferAgain(bool offerAgain) { offerAgain_ = offerAgain; }

    // Operations the module made, all requests together.
    std::int64_t operationCount() const { return operations_; }

protected:
    void entered(const CallInfo& call) override;
    std::int32_t readProtocolIdentity(Id64, char* buffer, std::int32_t size) override;
    std::int32_t beginParameters(Id64) override;
    std::int32_t nextParameter(Id64, char* name, std::int32_t nameSize, char* value,
                               std::int32_t valueSize) override;
    std::int32_t readParameter(Id64, const char* name, char* value, std::int32_t size) override;
    KeyRequest* fetchRequest(Id64) override;
    std::int32_t releaseRequest(KeyRequest* request) override;
    std::int32_t completeRequest(Id64, KeyRequest* copy) override;
    std::int32_t failRequest(Id64, KeyRequest* request, std::int32_t code,
                             const char* text) override;
    std::int32_t checkDatabase() override;
    const char* describeRequest(Id64, KeyRequest* request, char* buffer) override;

private:
    RequestLedger& ledger_;
    const int number_;
    const Id64 id_;
    ParameterList parameters_;
    mutable std::mutex mutex_;
    bool checkProtocolId_ = false;
    Id64 protocolId_;
    bool hasIdentity_ = false;
    std::string identity_;
    std::function<std::string(const KeyRequest&)> describer_;
    std::deque<KeyRequest*> queue_;
    std::atomic<std::int32_t> checkResult_{1};
    std::atomic<bool> offerAgain_{true};
    std::atomic<std::int64_t> operations_{0};
};

}  // namespace kc::hostkit
