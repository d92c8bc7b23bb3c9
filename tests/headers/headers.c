#include "kc/protocol.h"
#include "kc/comm_module.h"
