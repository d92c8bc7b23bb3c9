/*
 * The nine exports of the keycard protocol module.
 *
 * Lifecycle: protoCreate, protoAddDatabase (up to 32, database 0 first: its
 * parameters configure the connection), protoStart, ... protoStop, protoDelete.
 * protoStart, protoStop and protoDelete of one instance must be called one at
 * a time, never from inside a database operation that the module called, and
 * never while holding the lock of a registered HostDatabase.
 *
 * On Windows they are exported under their plain names at the ordinals
 * given beside them, by the 32-bit and the 64-bit DLL alike; in a 32-bit
 * program all are stdcall (x64 has one calling convention).
 */
#ifndef KC_PROTOCOL_H
#define KC_PROTOCOL_H

#include "host_database.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProtocolInstance ProtocolInstance;

/* ordinal 8: a new instance, or null when no memory can be had. */
ProtocolInstance* KC_STDCALL protoCreate(void);
/* ordinal 9: stops a running instance first; null is ignored. */
void KC_STDCALL protoDelete(ProtocolInstance* instance);
/* ordinal 4: 0 registered, -1 the table already holds 32 databases. */
int32_t KC_STDCALL protoAddDatabase(ProtocolInstance* instance, HostDatabase* database,
                                    uint32_t databaseIdLow, uint32_t databaseIdHigh);
/* ordinal 7: the database first registered under that id, or null. */
HostDatabase* KC_STDCALL protoGetDb(ProtocolInstance* instance, uint32_t databaseIdLow,
                                    uint32_t databaseIdHigh);
/* ordinal 5: 0 same connection settings as database 0, 1 different or no
 * database registered, -1 no database given. */
int32_t KC_STDCALL protoCheck(ProtocolInstance* instance, HostDatabase* database,
                              uint32_t databaseIdLow, uint32_t databaseIdHigh);
/* ordinal 6: 1 while the protocol thread runs. */
KcBool KC_STDCALL protoIsRunning(ProtocolInstance* instance);
/* ordinal 2: 0 the protocol thread was started, -1 not started. The open
 * argument is handed to the communication module's commOpen. */
int32_t KC_STDCALL protoStart(ProtocolInstance* instance, uint32_t protocolIdLow,
                              uint32_t protocolIdHigh, uintptr_t openArgument);
/* ordinal 3: asks the thread to end and waits until it has. */
void KC_STDCALL protoStop(ProtocolInstance* instance);
/* ordinal 10: 1 when the thread runs and the connection is usable. */
KcBool KC_STDCALL protoIsConnected(ProtocolInstance* instance);

#ifdef __cplusplus
}
#endif

#endif
