/*
 * Binds the library's exports at run time: load opens it, then looks up one name after another and
 * stops at the first that is missing. Pointers filled before that stay set, so rely on the struct
 * only after load returned true.
 */
#include "protocol_module.h"

#include "platform/platform.h"

namespace kc::bench {

namespace {
// Fn is deduced from the member passed in; the cast trusts that declared type, as a symbol lookup
// checks only the name.
template <typename Fn>
bool resolve(void* library, const char* name, Fn& entry, std::string& error) {
    entry = reinterpret_cast<Fn>(platform::findSymbol(library, name));
    if (entry == nullptr) error = std::string("export missing: ") + name;
    return entry != nullptr;
}
}  // namespace

bool ProtocolModule::load(const std::string& path, std::string& error) {
    void* library = platform::loadLibrary(path.c_str());
    if (library == nullptr) {
        error = "cannot load " + path;
        return false;
    }
    // Stays loaded for the life of the bench.
    return resolve(library, "protoCreate", create, error) &&
           resolve(library, "protoDelete", destroy, error) &&
           resolve(library, "protoAddDatabase", addDatabase, error) &&
           resolve(library, "protoStart", start, error) &&
           resolve(library, "protoStop", stop, error) &&
           resolve(library, "protoIsRunning", isRunning, error) &&
           resolve(library, "protoIsConnected", isConnected, error);
}

}  // namespace kc::bench
