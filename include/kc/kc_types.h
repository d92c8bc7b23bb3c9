/* Basic types shared by the public headers of the keycard protocol module. */
#ifndef KC_TYPES_H
#define KC_TYPES_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define KC_STDCALL __stdcall
#else
#define KC_STDCALL
#endif

/* A one-byte boolean as the exports return it: 1 true, 0 false. */
typedef unsigned char KcBool;

/* True on the shipped 32-bit target, where the record layouts are binding. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#define KC_POINTER_32 1
#else
#define KC_POINTER_32 0
#endif

#if defined(__cplusplus)
#define KC_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define KC_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#endif
