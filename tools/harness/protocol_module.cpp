/*
 * Opens the protocol library at run time and fills a table with the addresses of the functions it
 * exports. load either resolves every name or unloads the library again and leaves the reason in
 * error_, so a half-filled table is never kept. The destructor unloads the library, which means
 * the function pointers, and anything created through them, must not be used once this object is
 * gone.
 */
#include "harness/protocol_module.h"

#include "platform/platform.h"

namespace kc::harness {
namespace {

// The target's own type decides the cast, and nothing checks it against the library: a declaration
// in ProtocolExports has to agree with the real function in parameters and calling convention.
template <typename Function>
bool resolve(void* library, const char* name, Function& target, std::string& missing) {
    void* symbol = platform::findSymbol(library, name);
    if (symbol == nullptr) {
        // Failed names are collected with commas between them, so a single error message can list
        // them all.
        missing += missing.empty() ? name : std::string(", ") + name;
        return false;
    }
    target = reinterpret_cast<Function>(symbol);
    return true;
}

}  // namespace

ProtocolModule::~ProtocolModule() { platform::freeLibrary(library_); }

bool ProtocolModule::load(const std::string& path) {
    library_ = platform::loadLibrary(path.c_str());
    if (library_ == nullptr) {
        error_ = "cannot load the protocol module " + path;
        return false;
    }
    std::string missing;
    bool ok = true;
    // The operator &= does not short-circuit, so each name is looked up even after a failure and
    // the message is complete.
    ok &= resolve(library_, "protoCreate", exports_.protoCreate, missing);
    ok &= resolve(library_, "protoDelete", exports_.protoDelete, missing);
    ok &= resolve(library_, "protoAddDatabase", exports_.protoAddDatabase, missing);
    ok &= resolve(library_, "protoGetDb", exports_.protoGetDb, missing);
    ok &= resolve(library_, "protoCheck", exports_.protoCheck, missing);
    ok &= resolve(library_, "protoIsRunning", exports_.protoIsRunning, missing);
    ok &= resolve(library_, "protoStart", exports_.protoStart, missing);
    ok &= resolve(library_, "protoStop", exports_.protoStop, missing);
    ok &= resolve(library_, "protoIsConnected", exports_.protoIsConnected, missing);
    if (!ok) {
        error_ = "the protocol module " + path + " does not export " + missing;
        platform::freeLibrary(library_);
        library_ = nullptr;
        // The names that did resolve now point into an unloaded library, so the whole table is
        // reset along with the handle.
        exports_ = ProtocolExports{};
    }
    return ok;
}

}  // namespace kc::harness
