// The peak resident memory of this process, from /proc/self/status (VmHWM).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "soak_support.h"

namespace kc::soak {

long peakMemoryKb() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kb = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kb;
}

}  // namespace kc::soak
