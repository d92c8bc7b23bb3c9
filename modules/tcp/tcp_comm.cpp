// The eight entry points of the TCP communication module. Each comm handle
// is a pointer to a Connection; no exception leaves an entry point.
#include <new>

#include "common/no_throw.h"
#include "kc/comm_module.h"
#include "tcp_comm.h"
#include "tcp_connection.h"

using kc::tcp::Connection;

namespace {

// Gives null for a null handle or a connection that usable() turns down, and the entry points then
// return their failure value. The handle is dereferenced, so it must come from commCreate and not
// have been deleted.
Connection* connectionOf(CommHandle handle) {
    auto* connection = reinterpret_cast<Connection*>(handle);
    return connection != nullptr && connection->usable() ? connection : nullptr;
}

}  // namespace

extern "C" {

CommHandle KC_STDCALL commCreate(void) {
    return kc::noThrow(CommHandle{0}, [] {
        auto* connection = new (std::nothrow) Connection();
        // A connection that isn't usable is never handed out; the host gets the same 0 as when
        // memory runs out.
        if (connection != nullptr && !connection->usable()) {
            delete connection;
            connection = nullptr;
        }
        return reinterpret_cast<CommHandle>(connection);
    });
}

// The destructor resets a pending attempt and closes the socket. No other call may be under way on
// the handle, since the mutex goes with the object.
int32_t KC_STDCALL commDelete(CommHandle handle) {
    Connection* connection = connectionOf(handle);
    if (connection == nullptr) return -1;
    kc::noThrow([connection] { delete connection; });
    return 0;
}

// An attempt can outlast one call: open() then returns kStillConnecting, and the host calls again
// until it gets 0 or a failure.
int32_t KC_STDCALL commOpen(CommHandle handle, uintptr_t /*openArgument: not used over TCP*/) {
    Connection* connection = connectionOf(handle);
    if (connection == nullptr) return -1;
    return kc::noThrow(int32_t{-1}, [connection] { return connection->open(); });
}

int32_t KC_STDCALL commClose(CommHandle handle) {
    Connection* connection = connectionOf(handle);
    if (connection == nullptr) return -1;
    return kc::noThrow(int32_t{-1}, [connection] { return connection->close(); });
}

int32_t KC_STDCALL commSend(CommHandle handle, const char* bytes, int32_t count) {
    Connection* connection = connectionOf(handle);
    if (connection == nullptr) return -1;
    return kc::noThrow(int32_t{-1}, [=] { return connection->send(bytes, count); });
}

// 0 means that no data came in time, and the connection stays up; -1 also covers a break.
int32_t KC_STDCALL commReceive(CommHandle handle, char* buffer, int32_t size) {
    Connection* connection = connectionOf(handle);
    if (connection == nullptr) return -1;
    return kc::noThrow(int32_t{-1}, [=] { return connection->receive(buffer, size); });
}

int32_t KC_STDCALL commSetParameter(CommHandle handle, const char* name, const char* value) {
    Connection* connection = connectionOf(handle);
    if (connection == nullptr) return -1;
    return kc::noThrow(int32_t{-1}, [=] { return connection->setParameter(name, value); });
}

// Fails with 1 rather than -1, because check() answers 0 for connected and 1 for not connected.
int32_t KC_STDCALL commCheck(CommHandle handle, int32_t mode) {
    Connection* connection = connectionOf(handle);
    if (connection == nullptr) return 1;
    return kc::noThrow(int32_t{1}, [=] { return connection->check(mode); });
}

}  // extern "C"
