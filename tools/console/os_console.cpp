// The console's part that knows no system; the rest is in
// os_console_win32.cpp and os_console_posix.cpp.
#include "console/os_console.h"
#include "console/os_console_shared.h"

namespace kc::console {

namespace detail {
std::atomic<bool> interrupted{false};
std::thread captureReader;
}  // namespace detail

bool interruptRequested() { return detail::interrupted.load(); }

}  // namespace kc::console
