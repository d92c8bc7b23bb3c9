// Placeholder until the loader lands: nothing ever loads.
#include "comm/comm_loader.h"

namespace kc::comm {

CommLoader::CommLoader() = default;
CommLoader::~CommLoader() { unloadModule(); }
int CommLoader::loadModule(const char*) { return -1; }
void CommLoader::unloadModule() {}
bool CommLoader::isLoaded() const { return false; }
std::int32_t CommLoader::commOpen(std::uintptr_t) { return -1; }
void CommLoader::commClose() {}
std::int32_t CommLoader::commSend(const char*, std::int32_t) { return -1; }
std::int32_t CommLoader::commReceive(char*, std::int32_t) { return -1; }
std::int32_t CommLoader::commSetParameter(const char*, const char*) { return -1; }
std::int32_t CommLoader::commCheck(std::int32_t) { return 0; }

}  // namespace kc::comm
