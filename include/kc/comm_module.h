/*
 * The contract of a communication module: the library, named by the protocol
 * parameter "COMM DLL", through which the keycard protocol module reaches the
 * keycard system. It exports these eight functions by their plain names
 * (on Windows stdcall, exported undecorated through a module-definition file).
 *
 * The protocol module calls them one at a time (under one lock), so a module
 * need not guard its own state against concurrent calls on one handle.
 * commCheck is optional; the other seven are required.
 */
#ifndef KC_COMM_MODULE_H
#define KC_COMM_MODULE_H

#include "kc_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The module's connection handle; 0 is never a valid handle. */
typedef uintptr_t CommHandle;

/* A new connection handle, or 0 on failure. */
typedef CommHandle(KC_STDCALL* CommCreateFn)(void);
/* Frees the handle; also called with 0 after a failed load. Result unused. */
typedef int32_t(KC_STDCALL* CommDeleteFn)(CommHandle handle);
/* Opens the connection: 0 open, anything else not open (retried after 100 ms).
 * openArgument is the fourth argument the host gave to protoStart. */
typedef int32_t(KC_STDCALL* CommOpenFn)(CommHandle handle, uintptr_t openArgument);
/* Closes the connection; may be called when it is not open. Result unused. */
typedef int32_t(KC_STDCALL* CommCloseFn)(CommHandle handle);
/* Sends count bytes of one framed record (no terminator). Result unused. */
typedef int32_t(KC_STDCALL* CommSendFn)(CommHandle handle, const char* bytes, int32_t count);
/* Receives into buffer (size bytes): >0 bytes placed, 0 nothing now, <0 error.
 * A result larger than size is treated as an error. */
typedef int32_t(KC_STDCALL* CommReceiveFn)(CommHandle handle, char* buffer, int32_t size);
/* A named setting: "TCP/IP SERVER", "TCP/IP PORT", "ABORTIVE CLOSE" with the
 * host's values, and "TIMEOUT" with "10" before the open and "-100" after.
 * Names arrive in the host's letter case. Result unused. */
typedef int32_t(KC_STDCALL* CommSetParameterFn)(CommHandle handle, const char* name,
                                                 const char* value);
/* mode 1 from the protocol thread, -1 from protoIsConnected: 0 the connection
 * is usable, anything else it is broken (the link is then initialised anew). */
typedef int32_t(KC_STDCALL* CommCheckFn)(CommHandle handle, int32_t mode);

#ifdef __cplusplus
}
#endif

#endif
