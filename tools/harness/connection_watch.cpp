#include "harness/connection_watch.h"

#include <utility>

namespace kc::harness {

ConnectionWatch::ConnectionWatch(std::string address, std::int32_t startMs,
                                 std::int32_t reportAfterMs, std::int32_t repeatEveryMs)
    : address_(std::move(address)),
      reportAfterMs_(reportAfterMs),
      repeatEveryMs_(repeatEveryMs),
      downSinceMs_(startMs) {}

std::string ConnectionWatch::update(std::int32_t nowMs, bool connected) {
    if (connected) {
        bool wasReported = !connected_ && reported_;
        std::int32_t downMs = nowMs - downSinceMs_;
        connected_ = true;
        reported_ = false;
        if (!wasReported) return std::string();
        return "connected to the keycard system at " + address_ + " after " +
               std::to_string(downMs / 1000) + " s";
    }
    if (connected_) {
        connected_ = false;
        downSinceMs_ = nowMs;
    }
    std::int32_t downMs = nowMs - downSinceMs_;
    if (downMs < reportAfterMs_) return std::string();
    if (reported_ && nowMs - lastReportMs_ < repeatEveryMs_) return std::string();
    reported_ = true;
    lastReportMs_ = nowMs;
    return "not connected to the keycard system at " + address_ + " for " +
           std::to_string(downMs / 1000) + " s; the module keeps trying (is the keycard system " +
           "or the simulator running there?)";
}

}  // namespace kc::harness
