// Texts that the simulator's user types (command line, answers file) on their
// way to the wire, where the keycard system's texts are code page 1250.
#pragma once

#include <string>
#include <vector>

#include "console/cp1250.h"
#include "console/os_console.h"

namespace kc::sim {

using console::utf8ToCp1250;
// The arguments in UTF-8: console/os_console.h.
using console::programArguments;

}  // namespace kc::sim
