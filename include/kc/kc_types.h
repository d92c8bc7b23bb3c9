/* Basic types shared by the public headers of the keycard protocol module.
 * The headers compile as C89 and later and as C++98 and later; they need
 * <stdint.h> (Visual C++ 2010 and later, every MinGW and gcc). */
#ifndef KC_TYPES_H
#define KC_TYPES_H

#include <stddef.h>
#include <stdint.h>

/* stdcall in a 32-bit Windows program; x64 compilers accept and ignore it. */
#if defined(_WIN32)
#define KC_STDCALL __stdcall
#else
#define KC_STDCALL
#endif

/* A one-byte boolean as the exports return it: 1 true, 0 false. */
typedef unsigned char KcBool;

/* True where pointers are 32 bits (the 32-bit Windows DLL), false where they
 * are 64 (the 64-bit one, and 64-bit POSIX); the record layouts of each
 * Windows width are binding. Decided from the compiler's own target macros
 * first: before C++11 the limit macros of stdint.h (UINTPTR_MAX) may be
 * hidden from C++. */
#if defined(_WIN64) || defined(__LP64__) || defined(_LP64)
#define KC_POINTER_32 0
#elif defined(_WIN32) || defined(__i386__) || defined(__ILP32__)
#define KC_POINTER_32 1
#elif defined(UINTPTR_MAX) && UINTPTR_MAX == 0xFFFFFFFFu
#define KC_POINTER_32 1
#else
#define KC_POINTER_32 0
#endif

/* A check at compile time, in every language mode a host may use: the
 * keyword where the language has it (C11, C++11; Visual C++ 2010 and later
 * in C++), otherwise an array declaration whose size turns negative when the
 * condition fails. The declaration may repeat: C89 and C++98 allow the same
 * extern array to be declared again, so no unique names are needed. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600))
#define KC_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KC_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define KC_STATIC_ASSERT(cond, msg) extern char kc_static_assert_failed[(cond) ? 1 : -1]
#endif

#endif
