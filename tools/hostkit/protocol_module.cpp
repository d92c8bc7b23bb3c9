/*
 * Opens a library, looks up its functions by exported name and closes it again in the destructor.
 * load either sets every pointer or undoes the attempt and leaves the reason in error_, so the
 * pointers are usable only after load returned true and while this object lives.
 */
#include "hostkit/protocol_module.h"

#include "hostkit/library_width.h"
#include "platform/platform.h"

namespace kc::hostkit {
namespace {

template <typename Function>
void resolve(void* library, const char* name, Function& target, std::string& missing) {
    target = reinterpret_cast<Function>(platform::findSymbol(library, name));
    // Names are collected rather than stopping at the first gap, so one message can read
    // "protoStart, protoStop".
    if (target == nullptr) missing += missing.empty() ? name : std::string(", ") + name;
}

}  // namespace

ProtocolModule::~ProtocolModule() {
    if (library_ != nullptr) platform::freeLibrary(library_);
}

bool ProtocolModule::load(const std::string& path) {
    library_ = platform::loadLibrary(path.c_str());
    if (library_ == nullptr) {
        error_ = widthMismatch("the protocol module", path);
        if (error_.empty()) error_ = "cannot load the protocol module " + path;
        return false;
    }
    std::string missing;
    ProtocolExports& e = exports_;
    resolve(library_, "protoCreate", e.protoCreate, missing);
    resolve(library_, "protoDelete", e.protoDelete, missing);
    resolve(library_, "protoAddDatabase", e.protoAddDatabase, missing);
    resolve(library_, "protoGetDb", e.protoGetDb, missing);
    resolve(library_, "protoCheck", e.protoCheck, missing);
    resolve(library_, "protoIsRunning", e.protoIsRunning, missing);
    resolve(library_, "protoStart", e.protoStart, missing);
    resolve(library_, "protoStop", e.protoStop, missing);
    resolve(library_, "protoIsConnected", e.protoIsConnected, missing);
    if (!missing.empty()) {
        error_ = "the protocol module " + path + " does not export " + missing;
        platform::freeLibrary(library_);
        library_ = nullptr;
        // Pointers already found lead into the library just freed, so the table goes back to
        // nulls.
        exports_ = ProtocolExports{};
        return false;
    }
    return true;
}

}  // namespace kc::hostkit
