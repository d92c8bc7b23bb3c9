#include <windows.h>
#include "kc/protocol.h"
#include "kc/comm_module.h"
