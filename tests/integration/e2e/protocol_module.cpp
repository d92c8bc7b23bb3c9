#include "protocol_module.h"

#include "platform/platform.h"
#include "test_paths.h"

namespace kc::test {

namespace {
template <typename F>
bool resolve(void* library, const char* name, F& target) {
    target = reinterpret_cast<F>(platform::findSymbol(library, name));
    return target != nullptr;
}
}  // namespace

bool ProtocolModule::load() {
    library_ = platform::loadLibrary(libraryPath("kc_protocol").c_str());
    if (library_ == nullptr) return false;
    return resolve(library_, "protoCreate", create) && resolve(library_, "protoDelete", destroy) &&
           resolve(library_, "protoAddDatabase", addDatabase) &&
           resolve(library_, "protoGetDb", getDb) && resolve(library_, "protoCheck", check) &&
           resolve(library_, "protoIsRunning", isRunning) && resolve(library_, "protoStart", start) &&
           resolve(library_, "protoStop", stop) && resolve(library_, "protoIsConnected", isConnected);
}

ProtocolModule::~ProtocolModule() { platform::freeLibrary(library_); }

}  // namespace kc::test
