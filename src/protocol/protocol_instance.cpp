#include "protocol/protocol_instance.h"

#include <cstring>
#include <memory>
#include <new>

#include "host/host_calls.h"
#include "log/messages.h"
#include "common/text.h"

// threadContext is declared last in the instance, so the members handed to it here are already
// constructed. Moving it up would break that.
ProtocolInstance::ProtocolInstance()
    : threadContext{stopRequested, threadStopped, commLoader,     openArgument,
                    eventLog,      table,         receiveBuffer, parameters} {
    eventLog.setIdentity(kc::text::kInstanceChannelName, "");
    // A new instance counts as stopped, so isRunning answers false until start clears the flag.
    threadStopped.set(1);
    stopRequested.set(1);
}

ProtocolInstance::~ProtocolInstance() = default;

namespace kc::protocol {

// Out of memory this throws; protoCreate turns that into a null instance.
ProtocolInstance* create() { return new ProtocolInstance(); }

void destroy(ProtocolInstance* instance) {
    if (instance == nullptr) return;
    stop(*instance);
    delete instance;
    // Also the entries of an instance that never ran (a refused start).
    log::EventLog::flush();
}

int addDatabase(ProtocolInstance& instance, HostDatabase* database, host::Id64 id) {
    return instance.table.add(database, id);
}

HostDatabase* getDatabase(ProtocolInstance& instance, host::Id64 id) {
    return instance.table.find(id);
}

namespace {

struct ConnectionSettings {
    // The host is told 2048 and may write that many characters plus the
    // terminator. Cleared first, so a text it leaves unwritten compares as empty.
    static constexpr std::int32_t kSize = 2048;
    char identity[kSize + 1] = {};
    char module[kSize + 1] = {};
    char server[kSize + 1] = {};
    char port[kSize + 1] = {};

    void read(HostDatabase* db, host::Id64 id) {
        host::readProtocolIdentity(db, id, identity, kSize);
        host::readParameter(db, id, "COMM DLL", module, kSize);
        host::readParameter(db, id, "TCP/IP SERVER", server, kSize);
        host::readParameter(db, id, "TCP/IP PORT", port, kSize);
        // A host that overfills still leaves us a terminated text.
        identity[kSize] = module[kSize] = server[kSize] = port[kSize] = '\0';
    }
};

}  // namespace

// Returns 0 when all four settings match the first database's, 1 when one differs or there is no
// first database, and -1 for a null database.
int check(ProtocolInstance& instance, HostDatabase* database, host::Id64 id) {
    if (database == nullptr) return -1;
    if (instance.table.count() < 1) return 1;
    HostDatabase* first = instance.table.databases[0];
    if (first == nullptr) return 1;
    // Kept off the host's stack: each holds four texts of 2049 bytes, 8196 in all.
    auto given = std::make_unique<ConnectionSettings>();
    auto reference = std::make_unique<ConnectionSettings>();
    given->read(database, id);
    reference->read(first, instance.table.databaseIds[0]);
    if (!text::equalIgnoringCase(given->identity, reference->identity)) return 1;
    if (!text::equalIgnoringCase(given->module, reference->module)) return 1;
    if (!text::equalIgnoringCase(given->server, reference->server)) return 1;
    if (!text::equalIgnoringCase(given->port, reference->port)) return 1;
    return 0;
}

bool isRunning(ProtocolInstance& instance) { return !instance.threadStopped.equals(1); }

}  // namespace kc::protocol
