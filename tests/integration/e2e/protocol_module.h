// The protocol module loaded by path and its nine exports found by name,
// exactly as a hotel program reaches them.
#pragma once

#include <string>

#include "kc/protocol.h"

namespace kc::test {

struct ProtocolModule {
    decltype(&::protoCreate) create = nullptr;
    decltype(&::protoDelete) destroy = nullptr;
    decltype(&::protoAddDatabase) addDatabase = nullptr;
    decltype(&::protoGetDb) getDb = nullptr;
    decltype(&::protoCheck) check = nullptr;
    decltype(&::protoIsRunning) isRunning = nullptr;
    decltype(&::protoStart) start = nullptr;
    decltype(&::protoStop) stop = nullptr;
    decltype(&::protoIsConnected) isConnected = nullptr;

    // Loads kc_protocol from beside the test program; false when it or an
    // export is missing.
    bool load();
    ~ProtocolModule();

private:
    void* library_ = nullptr;
};

}  // namespace kc::test
