// Tells the person watching the harness when the module has not been
// connected to the keycard system for a few seconds, instead of waiting
// silently, and when the connection then comes up.
#pragma once

#include <cstdint>
#include <string>

namespace kc::harness {

class ConnectionWatch {
public:
    // address: "server:port" as the harness delivered them; times in ms of
    // any clock, the same for every call.
    ConnectionWatch(std::string address, std::int32_t startMs, std::int32_t reportAfterMs = 3000,
                    std::int32_t repeatEveryMs = 10000);

    // One look at the connection; the remark to print now, or empty.
    std::string update(std::int32_t nowMs, bool connected);

private:
    std::string address_;
    std::int32_t reportAfterMs_;
    std::int32_t repeatEveryMs_;
    bool connected_ = false;
    std::int32_t downSinceMs_;
    bool reported_ = false;
    std::int32_t lastReportMs_ = 0;
};

}  // namespace kc::harness
