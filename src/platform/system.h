// What each operating system's file (posix.cpp, win32.cpp) gives the shared
// part of the platform layer (sources.cpp), which adds the test seams.
#pragma once

#include "platform/platform.h"

namespace kc::platform {

LocalTime systemLocalTime();
// True while a test has made thread creation fail.
bool threadStartFailing();

}  // namespace kc::platform
