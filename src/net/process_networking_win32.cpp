// Winsock kept for the life of the process (see process_networking.h).
#if defined(_WIN32)

#include "net/process_networking.h"

#include "net/socket_system.h"

namespace kc::net {

bool startNetworkingForProcess() {
    // Once per load of this library: a load after an unload starts again,
    // which only raises Winsock's count (it never reaches zero) and pins a
    // library that is pinned already.
    static const bool usable = [] {
        HMODULE winsock = nullptr;
        if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"ws2_32.dll", &winsock)) {
            return false;
        }
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return usable;
}

}  // namespace kc::net

#endif
