// Compiled as the log layer: a layer below it is within reach.
#include "common/text.h"
