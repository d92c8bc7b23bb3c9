// The instance's table of registered host databases (up to 32). Entries are
// only ever appended; the count is published after an entry's fields, so a
// reader without the lock that sees the raised count sees the whole entry.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/host_calls.h"
#include "kc/host_database.h"
#include "platform/platform.h"
#include "common/fair_lock.h"
#include "common/stopwatch.h"

namespace kc::engine {

struct DatabaseTable {
    static constexpr int kMaxDatabases = 32;

    // Taken by the protocol thread at every turn and by protoAddDatabase;
    // first come, first served, so a registration is never passed over.
    FairLock tableLock;
    HostDatabase* databases[kMaxDatabases] = {};
    host::Id64 databaseIds[kMaxDatabases] = {};
    unsigned char checkDue[kMaxDatabases] = {};
    Stopwatch checkTimers[kMaxDatabases];
    std::atomic<std::int32_t> databaseCount{0};

    // 0 registered; -1 the table is full.
    int add(HostDatabase* database, host::Id64 id) {
        FairLock::Guard guard(tableLock);
        std::int32_t count = databaseCount.load(std::memory_order_relaxed);
        if (count >= kMaxDatabases) return -1;
        databases[count] = database;
        checkDue[count] = 1;
        databaseIds[count] = id;
        databaseCount.store(count + 1, std::memory_order_release);
        return 0;
    }

    std::int32_t count() const { return databaseCount.load(std::memory_order_acquire); }

    // The first entry registered under id, or null. Takes no lock.
    HostDatabase* find(host::Id64 id) const {
        std::int32_t count = this->count();
        for (std::int32_t i = 0; i < count; ++i) {
            if (databaseIds[i] == id) return databases[i];
        }
        return nullptr;
    }
};

}  // namespace kc::engine
