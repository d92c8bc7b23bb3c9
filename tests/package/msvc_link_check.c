/*
 * Built for the 32-bit MSVC target (clang --target=i686-pc-windows-msvc) and
 * linked with lld-link against the package's kc_protocol.lib, without any C
 * runtime or Windows SDK: the check that an MSVC-built caller reaches every
 * export under its plain name with the stdcall convention. Run under Wine it
 * calls each of the nine exports once; the exit code counts the results that
 * were not as expected (0: all as expected).
 */
#include "kc/protocol.h"

static HostDatabase database; /* registered only; the module never calls it here */

int __cdecl entry(void) {
    int wrong = 0;
    ProtocolInstance* instance = protoCreate();
    if (instance == 0) return 100;
    if (protoStart(instance, 1, 0, 0) != -1) ++wrong; /* no database yet: refused */
    if (protoIsRunning(instance) != 0) ++wrong;
    if (protoIsConnected(instance) != 0) ++wrong;
    protoStop(instance); /* not running: returns at once */
    if (protoAddDatabase(instance, &database, 7, 0) != 0) ++wrong;
    if (protoGetDb(instance, 7, 0) != &database) ++wrong;
    if (protoGetDb(instance, 7, 1) != 0) ++wrong;
    if (protoCheck(instance, 0, 7, 0) != -1) ++wrong; /* no database given */
    protoDelete(instance);
    return wrong;
}
