// The TCP module's entry points as functions of a program that links the
// module's code in (tests that move the module's clock); a host loads them
// from the library by name instead.
#pragma once

#include "kc/comm_module.h"

extern "C" {
CommHandle KC_STDCALL commCreate(void);
int32_t KC_STDCALL commDelete(CommHandle handle);
int32_t KC_STDCALL commOpen(CommHandle handle, uintptr_t openArgument);
int32_t KC_STDCALL commClose(CommHandle handle);
int32_t KC_STDCALL commSend(CommHandle handle, const char* bytes, int32_t count);
int32_t KC_STDCALL commReceive(CommHandle handle, char* buffer, int32_t size);
int32_t KC_STDCALL commSetParameter(CommHandle handle, const char* name, const char* value);
int32_t KC_STDCALL commCheck(CommHandle handle, int32_t mode);
}
