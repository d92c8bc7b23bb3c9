// Compiled as the log layer: the engine stands above it, so this include
// must not be found.
#include "engine/dispatch.h"
