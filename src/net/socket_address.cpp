// Address resolution and description, the same on every platform.
#include <cstdio>
#include <cstring>

#include "net/socket.h"
#include "net/socket_system.h"

namespace kc::net {

namespace {

// getaddrinfo into out[], IPv4 addresses before IPv6 ones; *error is
// getaddrinfo's result.
int lookUp(const char* host, const char* service, int flags, Endpoint* out, int maxCount,
           int* error) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    *error = getaddrinfo(host, service, &hints, &list);
    if (*error != 0 || list == nullptr) return 0;
    int count = 0;
    for (int family : {AF_INET, AF_INET6}) {
        for (addrinfo* item = list; item != nullptr && count < maxCount; item = item->ai_next) {
            if (item->ai_family != family) continue;
            if (item->ai_addrlen <= 0 || item->ai_addrlen > sizeof out[count].address) continue;
            std::memcpy(out[count].address, item->ai_addr, item->ai_addrlen);
            out[count].length = static_cast<int>(item->ai_addrlen);
            ++count;
        }
    }
    freeaddrinfo(list);
    return count;
}

const sockaddr* addressOf(const Endpoint& endpoint) {
    return reinterpret_cast<const sockaddr*>(endpoint.address);
}

}  // namespace

int resolve(const char* host, int port, Endpoint* out, int maxCount, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    *error = EAI_NONAME;
    if (host == nullptr || *host == '\0' || out == nullptr || maxCount <= 0) return 0;
    if (port < 0 || port > 65535) return 0;
    char service[8];
    std::snprintf(service, sizeof service, "%d", port);
    int count = lookUp(host, service, AI_NUMERICHOST, out, maxCount, error);
    if (count == 0) count = lookUp(host, service, 0, out, maxCount, error);
    if (count == 0 && *error == 0) *error = EAI_NONAME;
    return count;
}

bool isLoopback(const Endpoint& endpoint) {
    const sockaddr* address = addressOf(endpoint);
    if (endpoint.length >= static_cast<int>(sizeof(sockaddr_in)) && address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&v4->sin_addr);
        return bytes[0] == 127;
    }
    if (endpoint.length >= static_cast<int>(sizeof(sockaddr_in6)) &&
        address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 0, 1};
        return std::memcmp(&v6->sin6_addr, loopback, 16) == 0;
    }
    return false;
}

int familyOf(const Endpoint& endpoint) {
    return endpoint.length > 0 ? addressOf(endpoint)->sa_family : AF_UNSPEC;
}

int portOf(const Endpoint& endpoint) {
    const sockaddr* address = addressOf(endpoint);
    if (endpoint.length >= static_cast<int>(sizeof(sockaddr_in)) && address->sa_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    }
    if (endpoint.length >= static_cast<int>(sizeof(sockaddr_in6)) &&
        address->sa_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    }
    return 0;
}

std::string describe(const Endpoint& endpoint) {
    if (endpoint.length <= 0) return "?";
    char host[64];
    if (getnameinfo(addressOf(endpoint), static_cast<socklen_t>(endpoint.length), host,
                    sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return "?";
    }
    bool v6 = addressOf(endpoint)->sa_family == AF_INET6;
    char text[96];
    std::snprintf(text, sizeof text, v6 ? "[%s]:%d" : "%s:%d", host, portOf(endpoint));
    return text;
}

}  // namespace kc::net
