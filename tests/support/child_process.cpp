#include "child_process.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/platform.h"

namespace kc::test {

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int waitForPortFile(const std::string& portFile, BackgroundProcess& program) {
    for (int waited = 0; waited < 60000; waited += 50) {
        int port = std::atoi(readWholeFile(portFile).c_str());
        platform::sleepMs(50);
        if (port > 0 && port == std::atoi(readWholeFile(portFile).c_str())) return port;
        if (!program.running()) break;
    }
    return 0;
}

}  // namespace kc::test
