// The shipped protocol module as a host sees it: the library loaded by path
// and its exports resolved by name.
#pragma once

#include <string>

#include "kc/protocol.h"

namespace kc::bench {

struct ProtocolModule {
    decltype(&::protoCreate) create = nullptr;
    decltype(&::protoDelete) destroy = nullptr;
    decltype(&::protoAddDatabase) addDatabase = nullptr;
    decltype(&::protoStart) start = nullptr;
    decltype(&::protoStop) stop = nullptr;
    decltype(&::protoIsRunning) isRunning = nullptr;
    decltype(&::protoIsConnected) isConnected = nullptr;

    // False (with the reason in error) when the library or an export is missing.
    bool load(const std::string& path, std::string& error);
};

}  // namespace kc::bench
