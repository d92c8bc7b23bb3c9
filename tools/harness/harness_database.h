// One host database as the protocol module sees it: a HostDatabase record
// with its lock and stdcall operations, whose context leads back here. The
// parameter operations deliver the harness's protocol parameters; the
// request operations go to the shared RequestLedger.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "harness/request_ledger.h"
#include "kc/host_database.h"

namespace kc::harness {

// A 64-bit DatabaseId or ProtocolId as its two 32-bit halves.
struct IdHalves {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
};

using ParameterList = std::vector<std::pair<std::string, std::string>>;

class HarnessDatabase {
public:
    // number: 1..N, the ledger's database number.
    HarnessDatabase(int number, IdHalves id, IdHalves protocolId, const ParameterList& parameters,
                    RequestLedger& ledger);
    ~HarnessDatabase();
    HarnessDatabase(const HarnessDatabase&) = delete;
    HarnessDatabase& operator=(const HarnessDatabase&) = delete;

    HostDatabase* record() { return &record_; }
    IdHalves id() const { return id_; }
    int number() const { return number_; }

private:
    static HarnessDatabase& self(std::uintptr_t context);
    // The module holds the record's lock and has raised busyCount for every call.
    void checkCall(const char* operation);
    void checkId(const char* operation, const char* what, IdHalves expected, std::uint32_t low,
                 std::uint32_t high);

    static std::int32_t KC_STDCALL readProtocolIdentity(std::uintptr_t, std::uint32_t,
                                                        std::uint32_t, char*, std::int32_t);
    static std::int32_t KC_STDCALL beginParameters(std::uintptr_t, std::uint32_t, std::uint32_t);
    static std::int32_t KC_STDCALL nextParameter(std::uintptr_t, std::uint32_t, std::uint32_t,
                                                 char*, std::int32_t, char*, std::int32_t);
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
    int number_;
    IdHalves id_;
    IdHalves protocolId_;
    const ParameterList& parameters_;
    RequestLedger& ledger_;
    std::size_t nextParameter_ = 0;  // enumeration cursor; used under the record's lock
};

}  // namespace kc::harness
