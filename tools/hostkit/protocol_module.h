// The protocol module loaded by path, as a hotel program loads it: the
// library is opened at run time and its nine exports are looked up by name,
// so a tool has no link-time dependency on the module.
#pragma once

#include <string>

#include "kc/protocol.h"

namespace kc::hostkit {

// Pointers with the exports' own stdcall prototypes.
struct ProtocolExports {
    decltype(&::protoCreate) protoCreate = nullptr;
    decltype(&::protoDelete) protoDelete = nullptr;
    decltype(&::protoAddDatabase) protoAddDatabase = nullptr;
    decltype(&::protoGetDb) protoGetDb = nullptr;
    decltype(&::protoCheck) protoCheck = nullptr;
    decltype(&::protoIsRunning) protoIsRunning = nullptr;
    decltype(&::protoStart) protoStart = nullptr;
    decltype(&::protoStop) protoStop = nullptr;
    decltype(&::protoIsConnected) protoIsConnected = nullptr;
};

class ProtocolModule {
public:
    ProtocolModule() = default;
    ~ProtocolModule();  // releases the library
    ProtocolModule(const ProtocolModule&) = delete;
    ProtocolModule& operator=(const ProtocolModule&) = delete;

    // Opens the library and resolves all nine exports; on failure error()
    // says what is missing and nothing stays loaded.
    bool load(const std::string& path);
    const ProtocolExports& exports() const { return exports_; }
    const std::string& error() const { return error_; }

private:
    void* library_ = nullptr;
    ProtocolExports exports_;
    std::string error_;
};

}  // namespace kc::hostkit
