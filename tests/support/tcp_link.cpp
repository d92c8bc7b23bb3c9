#include "tcp_link.h"

#include <algorithm>

#include "wait.h"

namespace kc::test {

ProtocolInstance* startLinkedInstance(const hostkit::ProtocolExports& api, hostkit::Database& db) {
    ProtocolInstance* instance = api.protoCreate();
    if (instance == nullptr) return nullptr;
    if (api.protoAddDatabase(instance, db.record(), 1, 0) != 0 ||
        api.protoStart(instance, 1, 0, 0) != 0) {
        api.protoDelete(instance);
        return nullptr;
    }
    return instance;
}

ConnectionQueries queryConnection(const hostkit::ProtocolExports& api, ProtocolInstance* instance,
                                  int forMs) {
    ConnectionQueries result;
    std::int64_t began = realMs();
    while (realMs() - began < forMs) {
        std::int64_t start = realMs();
        if (api.protoIsConnected(instance) != 0) result.neverConnected = false;
        result.longestMs = std::max(result.longestMs, realMs() - start);
        realSleepMs(7);
    }
    return result;
}

}  // namespace kc::test
