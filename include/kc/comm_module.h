/*
 * The contract of a communication module.
 *
 * The keycard protocol module never touches the network itself. It loads a
 * communication module (the library named by the protocol parameter
 * "COMM DLL") and drives the connection to the keycard system through the
 * eight functions declared here.
 *
 * Exports
 *   The library exports the functions under their plain, undecorated names
 *   ("commCreate", not "_commCreate@0"); they are looked up by name only. On
 *   32-bit Windows they use the stdcall convention (KC_STDCALL): export them
 *   through a module-definition (.def) file, with -Wl,--enable-stdcall-fixup
 *   for mingw-w64 (the same .def serves the 64-bit build, which has no
 *   decorations). A 64-bit protocol module loads only a 64-bit
 *   communication module, a 32-bit one only a 32-bit one. On other platforms the names are plain C symbols (extern "C",
 *   default visibility). commCheck is optional; the other seven are required,
 *   and a library that lacks one of them is refused.
 *
 * Lifetime
 *   After the library is loaded, commCreate is called once. Every other call
 *   then passes its result (the comm handle) as the first argument. When the
 *   module is released the protocol module calls commClose (only with a
 *   non-zero handle) and then commDelete, and then frees the library. After a
 *   failed load commDelete may be called with a handle of 0: it must accept
 *   that and do nothing.
 *
 *   Typical order: commCreate; commSetParameter for "TCP/IP SERVER",
 *   "TCP/IP PORT" and "ABORTIVE CLOSE"; commSetParameter("TIMEOUT", "10");
 *   commOpen until it gives 0; commSetParameter("TIMEOUT", "-100"); then
 *   commCheck, commSend and commReceive for as long as the protocol runs;
 *   commClose; commDelete.
 *
 * Threads
 *   One protocol instance makes every call into its module under one lock,
 *   so calls on one comm handle never overlap. They do come from several
 *   threads: the protocol thread makes most of them, the host's threads make
 *   commCheck(-1) (connection status queries), commSetParameter and commClose.
 *   A call that blocks (commReceive waiting for data, a slow commOpen) holds
 *   up every other caller of that instance, the host's status queries among
 *   them, so keep waits short. Several protocol instances may load the same
 *   library and call it on different handles at the same time: state shared
 *   between handles must be guarded by the module itself.
 *
 * Texts are 8-bit characters ending in a zero byte; letter case of parameter
 * names is the host's. Results are 32-bit signed values.
 */
#ifndef KC_COMM_MODULE_H
#define KC_COMM_MODULE_H

#include "kc_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The module's connection handle: whatever the module wants it to stand for
 * (pointer width: 32 bits in a 32-bit process, 64 in a 64-bit one). 0 means
 * none and is never a valid handle. */
typedef uintptr_t CommHandle;

/* commCreate(): a new comm handle, or 0 when none can be made (the load then
 * fails and the library is released again). */
typedef CommHandle(KC_STDCALL* CommCreateFn)(void);

/* commDelete(handle): frees everything behind the handle. Also called with 0
 * after a failed load. The result is not looked at. */
typedef int32_t(KC_STDCALL* CommDeleteFn)(CommHandle handle);

/* commOpen(handle, openArgument): opens the connection. 0: it is open; any
 * other value: it is not, and the caller tries again about 100 ms later, for
 * as long as the protocol runs. openArgument is the value the host gave as
 * the fourth argument of protoStart; its meaning is the module's. Once open,
 * the module is expected to restore a broken connection by itself and to
 * report the break through commCheck. */
typedef int32_t(KC_STDCALL* CommOpenFn)(CommHandle handle, uintptr_t openArgument);

/* commClose(handle): closes the connection; may come when it is not open.
 * The result is not looked at. */
typedef int32_t(KC_STDCALL* CommCloseFn)(CommHandle handle);

/* commSend(handle, bytes, count): sends count bytes, one framed record from
 * STX to ETX (no terminating zero). The result is not looked at: the module
 * sends all of it or reports the trouble through commCheck. */
typedef int32_t(KC_STDCALL* CommSendFn)(CommHandle handle, const char* bytes, int32_t count);

/* commReceive(handle, buffer, size): places up to size bytes of whatever has
 * arrived into buffer (no terminator needed). Result > 0: that many bytes
 * were placed (at most size; a larger result is taken as an error); 0:
 * nothing has arrived now; < 0: an error. The caller polls again about 10 ms
 * after a 0, so the module may return at once or wait briefly, as its
 * "TIMEOUT" parameter tells it. */
typedef int32_t(KC_STDCALL* CommReceiveFn)(CommHandle handle, char* buffer, int32_t size);

/* commSetParameter(handle, name, value): a named setting, both texts.
 * "TCP/IP SERVER", "TCP/IP PORT" and "ABORTIVE CLOSE" carry the host's
 * values ("ABORTIVE CLOSE" is "0" when the host gives none); "TIMEOUT" is
 * "10" before the connection is opened and "-100" after. What the values
 * mean is the module's. Names arrive in the host's letter case: compare them
 * without regard to case. The result is not looked at. */
typedef int32_t(KC_STDCALL* CommSetParameterFn)(CommHandle handle, const char* name,
                                                 const char* value);

/* commCheck(handle, mode), optional: is the connection usable? mode is 1 from
 * the protocol thread (asked once per turn; a non-zero answer makes it
 * discard buffered bytes and start the link afresh) and -1 from the host's
 * connection status query. 0: usable; any other value: broken. A module
 * without commCheck counts as always usable. */
typedef int32_t(KC_STDCALL* CommCheckFn)(CommHandle handle, int32_t mode);

#ifdef __cplusplus
}
#endif

#endif
