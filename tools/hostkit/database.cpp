/*
 * Connects the plain function slots of a HostDatabase record to virtual functions of a C++ object.
 * The constructor prepares the record's lock, stores the object's address as the context and
 * points each slot at a static stdcall function. When a slot is called, that function turns the
 * context back into the object, passes the operation's name and id to entered, and then calls the
 * virtual function of the same name. The context is a bare address, so the object must stay alive
 * and in place until the last call has returned.
 */
#include "hostkit/database.h"

#include <cstring>

#include "hostkit/host_lock.h"

namespace kc::hostkit {

// The size leaves out the terminator, so the buffer needs size + 1 bytes: with size 4, "abcdef"
// becomes "abcd" and the terminator lands at index 4. Size 0 still writes the terminator. The cut
// counts bytes, so it can fall inside a multibyte character.
void writeText(char* buffer, std::int32_t size, const std::string& text) {
    if (buffer == nullptr || size < 0) return;
    std::size_t room = static_cast<std::size_t>(size);
    std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The stdcall entries the record's slots point to.
struct Database::Trampolines {
    // The cast is valid only for the address of the Database part itself, which is what the
    // constructor stores; a derived pointer put into the context could differ from it under
    // multiple inheritance.
    static Database& self(std::uintptr_t context) { return *reinterpret_cast<Database*>(context); }

    // Runs one operation; an exception must not unwind through the module's
    // frames, so one that escapes yields the operation's default.
    template <typename Result, typename Body>
    static Result run(std::uintptr_t context, CallInfo call, Result fallback, Body body) {
        // The try covers entered as well as the body: when entered throws, the operation itself is
        // skipped and the caller gets the fallback.
        try {
            Database& db = self(context);
            db.entered(call);
            return body(db);
        } catch (...) {
            return fallback;
        }
    }

    static std::int32_t KC_STDCALL readProtocolIdentity(std::uintptr_t c, std::uint32_t low,
                                                        std::uint32_t high, char* buffer,
                                                        std::int32_t size) {
        // The type of the fallback fixes the return type of run, hence the explicit std::int32_t.
        // The lambda may capture the arguments by reference because run calls it before it
        // returns. The same two halves, low first, go into the CallInfo and to the virtual
        // function, so entered sees the very id the operation gets.
        return run(c, {"readProtocolIdentity", IdKind::DatabaseId, {low, high}}, std::int32_t{-1},
                   [&](Database& db) {
                       return db.readProtocolIdentity({low, high}, buffer, size);
                   });
    }
    static std::int32_t KC_STDCALL beginParameters(std::uintptr_t c, std::uint32_t low,
                                                   std::uint32_t high) {
        return run(c, {"beginParameters", IdKind::ProtocolId, {low, high}}, std::int32_t{-1},
                   [&](Database& db) { return db.beginParameters({low, high}); });
    }
    static std::int32_t KC_STDCALL nextParameter(std::uintptr_t c, std::uint32_t low,
                                                 std::uint32_t high, char* name,
                                                 std::int32_t nameSize, char* value,
                                                 std::int32_t valueSize) {
        return run(c, {"nextParameter", IdKind::ProtocolId, {low, high}}, std::int32_t{-1},
                   [&](Database& db) {
                       return db.nextParameter({low, high}, name, nameSize, value, valueSize);
                   });
    }
    static std::int32_t KC_STDCALL readParameter(std::uintptr_t c, std::uint32_t low,
                                                 std::uint32_t high, const char* name, char* value,
                                                 std::int32_t size) {
        return run(c, {"readParameter", IdKind::DatabaseId, {low, high}}, std::int32_t{-1},
                   [&](Database& db) { return db.readParameter({low, high}, name, value, size); });
    }
    static KeyRequest* KC_STDCALL fetchRequest(std::uintptr_t c, std::uint32_t low,
                                               std::uint32_t high) {
        // A bare nullptr would make Result std::nullptr_t, to which the KeyRequest* from the body
        // does not convert; the cast gives the fallback the right pointer type.
        return run(c, {"fetchRequest", IdKind::DatabaseId, {low, high}},
                   static_cast<KeyRequest*>(nullptr),
                   [&](Database& db) { return db.fetchRequest({low, high}); });
    }
    static std::int32_t KC_STDCALL releaseRequest(std::uintptr_t c, KeyRequest* request) {
        // This slot receives no identifier, so the call is marked None and its id must not be read
        // in entered.
        return run(c, {"releaseRequest", IdKind::None, {}}, std::int32_t{-1},
                   [&](Database& db) { return db.releaseRequest(request); });
    }
    static std::int32_t KC_STDCALL completeRequest(std::uintptr_t c, std::uint32_t low,
                                                   std::uint32_t high, KeyRequest* copy) {
        return run(c, {"completeRequest", IdKind::DatabaseId, {low, high}}, std::int32_t{-1},
                   [&](Database& db) { return db.completeRequest({low, high}, copy); });
    }
    static std::int32_t KC_STDCALL failRequest(std::uintptr_t c, std::uint32_t low,
                                               std::uint32_t high, KeyRequest* request,
                                               std::int32_t code, const char* text) {
        return run(c, {"failRequest", IdKind::DatabaseId, {low, high}}, std::int32_t{-1},
                   [&](Database& db) { return db.failRequest({low, high}, request, code, text); });
    }
    static std::int32_t KC_STDCALL checkDatabase(std::uintptr_t c) {
        return run(c, {"checkDatabase", IdKind::None, {}}, std::int32_t{-1},
                   [&](Database& db) { return db.checkDatabase(); });
    }
    static const char* KC_STDCALL describeRequest(std::uintptr_t c, std::uint32_t low,
                                                  std::uint32_t high, KeyRequest* request,
                                                  char* buffer) {
        return run(c, {"describeRequest", IdKind::DatabaseId, {low, high}},
                   static_cast<const char*>(nullptr),
                   [&](Database& db) { return db.describeRequest({low, high}, request, buffer); });
    }
};

// The lock is set up inside the record, so the module must use the record in place and not a copy.
// The record should be handed out only once the most derived constructor has finished: until then
// virtual calls end in the defaults below instead of the overrides.
Database::Database() {
    initHostLock(&record_.lock);
    record_.context = reinterpret_cast<std::uintptr_t>(this);
    record_.readProtocolIdentity = &Trampolines::readProtocolIdentity;
    record_.beginParameters = &Trampolines::beginParameters;
    record_.nextParameter = &Trampolines::nextParameter;
    record_.readParameter = &Trampolines::readParameter;
    record_.fetchRequest = &Trampolines::fetchRequest;
    record_.releaseRequest = &Trampolines::releaseRequest;
    record_.completeRequest = &Trampolines::completeRequest;
    record_.failRequest = &Trampolines::failRequest;
    record_.checkDatabase = &Trampolines::checkDatabase;
    record_.describeRequest = &Trampolines::describeRequest;
}

// Overrides are already gone when this runs, and a lock may not be destroyed while a thread holds
// it or waits for it, so the calls through the record must have ended before destruction begins.
Database::~Database() { destroyHostLock(&record_.lock); }

bool Database::lockHeld() { return hostLockHeld(&record_.lock); }

// Does nothing by default; an override can check or count each call here before its operation
// runs.
void Database::entered(const CallInfo&) {}

// The defaults of a null slot.
std::int32_t Database::readProtocolIdentity(Id64, char*, std::int32_t) { return -1; }
std::int32_t Database::beginParameters(Id64) { return -1; }
std::int32_t Database::nextParameter(Id64, char*, std::int32_t, char*, std::int32_t) { return -1; }
std::int32_t Database::readParameter(Id64, const char*, char*, std::int32_t) { return -1; }
KeyRequest* Database::fetchRequest(Id64) { return nullptr; }
std::int32_t Database::releaseRequest(KeyRequest*) { return -1; }
std::int32_t Database::completeRequest(Id64, KeyRequest*) { return -1; }
std::int32_t Database::failRequest(Id64, KeyRequest*, std::int32_t, const char*) { return -1; }
std::int32_t Database::checkDatabase() { return -1; }
const char* Database::describeRequest(Id64, KeyRequest*, char*) { return nullptr; }

}  // namespace kc::hostkit
