/*
 * The host's side of the keycard protocol module: the database record whose
 * operations the module calls, and the key request record it hands out.
 *
 * Both records are laid out by the host and read by the module with its own
 * code, so on Windows their offsets are binding, for a 32-bit and for a
 * 64-bit host alike (asserted below for each). Only pointer-sized members
 * change size between the two: the lock's pointers, `context`, the reserved
 * pointers, the operation slots, KeyOptionNode's three pointers and
 * KeyRequest's `options`. Every other member is a fixed-size integer or a
 * character array, and every gap is spelled out, so packing (/Zp1, #pragma
 * pack) changes nothing. Every operation is stdcall on 32-bit Windows (x64
 * has one calling convention) and takes the record's `context` first. A
 * 64-bit DatabaseId or ProtocolId travels as two 32-bit halves, low first.
 *
 * Buffer sizes: where the module passes a size N with a buffer, the buffer
 * has room for N characters and the terminating zero (N + 1 bytes). Write at
 * most N characters and the zero; cut a longer text.
 */
#ifndef KC_HOST_DATABASE_H
#define KC_HOST_DATABASE_H

#include "kc_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The lock of a HostDatabase, initialised and deleted by the host.
 * Windows: exactly a CRITICAL_SECTION (24 bytes in a 32-bit process, 40 in a
 * 64-bit one), laid out here so that this header needs no <windows.h>;
 * include <windows.h> (before or after this header) and call
 * InitializeCriticalSection((CRITICAL_SECTION*)&db->lock).
 * POSIX: storage for a pthread_mutex_t (pthread_mutex_init on &db->lock).
 */
#if defined(_WIN32)
typedef struct HostDatabaseLock {
    void* debugInfo;
    int32_t lockCount;
    int32_t recursionCount;
    void* owningThread;
    void* lockSemaphore;
    uintptr_t spinCount;
} HostDatabaseLock;
#else
typedef union HostDatabaseLock {
    unsigned char storage[64];
    double alignment; /* (long long is not C89) */
    void* pointerAlignment;
} HostDatabaseLock;
#endif

typedef struct KeyRequest KeyRequest;

typedef int32_t(KC_STDCALL* HostReadProtocolIdentityFn)(uintptr_t context, uint32_t databaseIdLow,
                                                         uint32_t databaseIdHigh, char* buffer,
                                                         int32_t size);
typedef int32_t(KC_STDCALL* HostBeginParametersFn)(uintptr_t context, uint32_t protocolIdLow,
                                                    uint32_t protocolIdHigh);
/* 0 = one parameter delivered into name/value; any other value = no more. */
typedef int32_t(KC_STDCALL* HostNextParameterFn)(uintptr_t context, uint32_t protocolIdLow,
                                                  uint32_t protocolIdHigh, char* name,
                                                  int32_t nameSize, char* value,
                                                  int32_t valueSize);
typedef int32_t(KC_STDCALL* HostReadParameterFn)(uintptr_t context, uint32_t databaseIdLow,
                                                  uint32_t databaseIdHigh, const char* name,
                                                  char* value, int32_t size);
/* The next pending request, or null when none is pending. */
typedef KeyRequest*(KC_STDCALL* HostFetchRequestFn)(uintptr_t context, uint32_t databaseIdLow,
                                                     uint32_t databaseIdHigh);
typedef int32_t(KC_STDCALL* HostReleaseRequestFn)(uintptr_t context, KeyRequest* request);
/* Receives the module's copy of the request, valid for the call only. */
typedef int32_t(KC_STDCALL* HostCompleteRequestFn)(uintptr_t context, uint32_t databaseIdLow,
                                                    uint32_t databaseIdHigh, KeyRequest* copy);
typedef int32_t(KC_STDCALL* HostFailRequestFn)(uintptr_t context, uint32_t databaseIdLow,
                                                uint32_t databaseIdHigh, KeyRequest* request,
                                                int32_t code, const char* text);
/* Non-zero = requests may be fetched now; 0 = not now (asked again after 11 s). */
typedef int32_t(KC_STDCALL* HostCheckDatabaseFn)(uintptr_t context);
/* buffer has room for 1024 characters and the terminator (1025 bytes; no size
 * is passed); returns a text or null. */
typedef const char*(KC_STDCALL* HostDescribeRequestFn)(uintptr_t context, uint32_t databaseIdLow,
                                                        uint32_t databaseIdHigh,
                                                        KeyRequest* request, char* buffer);

/*
 * The host's record of one database. `context` 0 means no operation may be
 * called; a null slot means the operation is missing (the module then uses a
 * fixed default). The module raises `busyCount` (atomically) for the duration
 * of each call and holds `lock` during it.
 */
typedef struct HostDatabase {
    void* reserved0;
    HostDatabaseLock lock;
    volatile int32_t busyCount;
#if !KC_POINTER_32
    unsigned char padding0[4]; /* context is pointer-aligned */
#endif
    uintptr_t context;
    void* reserved1[5];
    HostReadProtocolIdentityFn readProtocolIdentity;
    void* reserved2[2];
    HostBeginParametersFn beginParameters;
    HostNextParameterFn nextParameter;
    HostReadParameterFn readParameter;
    void* reserved3;
    HostFetchRequestFn fetchRequest;
    HostReleaseRequestFn releaseRequest;
    HostCompleteRequestFn completeRequest;
    HostFailRequestFn failRequest;
    HostCheckDatabaseFn checkDatabase;
    void* reserved4[3];
    HostDescribeRequestFn describeRequest;
} HostDatabase;

/* The runtime's broken-down calendar time: nine signed 32-bit members. */
typedef struct KeyTime {
    int32_t tm_sec;
    int32_t tm_min;
    int32_t tm_hour;
    int32_t tm_mday;
    int32_t tm_mon;  /* 0 = January */
    int32_t tm_year; /* years since 1900 */
    int32_t tm_wday;
    int32_t tm_yday;
    int32_t tm_isdst;
} KeyTime;

typedef struct KeyOption {
    uint64_t reserved0;
    char number[129]; /* option number as decimal text, 1 to 20 */
    unsigned char selected; /* 1 = chosen */
    unsigned char padding[6];
} KeyOption;

typedef struct KeyOptionNode {
    KeyOption* option; /* null: the node carries no option */
    struct KeyOptionNode* previous;
    struct KeyOptionNode* next;
} KeyOptionNode;

struct KeyRequest {
    uint64_t reserved0;
    char reserved1[129];
    char requestType[129]; /* "KRN", "KRD", "KRO" or "KD", any letter case */
    unsigned char padding0[6];
    int64_t typeCode; /* written by the module in its copy: 61, 62, 63, 69 */
    char reserved2[129];
    char reserved3[129];
    unsigned char padding1[2];
    KeyTime arrival;
    KeyTime departure;
    char keyCount[3];
    char roomNumber[129];
    char reserved4[129];
    char answerValue[129]; /* in the module's copy: the answer's "$2" value */
    char reserved5[11];
    char reserved6[129];
    char reserved7[129];
    unsigned char padding2[1];
    KeyOptionNode* options;
#if KC_POINTER_32
    unsigned char padding3[4];
#endif
};

#if KC_POINTER_32 && defined(_WIN32)
KC_STATIC_ASSERT(sizeof(HostDatabaseLock) == 24, "lock is a 32-bit CRITICAL_SECTION");
#if defined(_WINNT_)
/* <windows.h> came first: the lock is the system's own critical section. */
KC_STATIC_ASSERT(sizeof(HostDatabaseLock) == sizeof(RTL_CRITICAL_SECTION), "lock is a CRITICAL_SECTION");
#endif
KC_STATIC_ASSERT(offsetof(HostDatabase, lock) == 0x04, "HostDatabase.lock");
KC_STATIC_ASSERT(offsetof(HostDatabase, busyCount) == 0x1C, "HostDatabase.busyCount");
KC_STATIC_ASSERT(offsetof(HostDatabase, context) == 0x20, "HostDatabase.context");
KC_STATIC_ASSERT(offsetof(HostDatabase, readProtocolIdentity) == 0x38, "readProtocolIdentity");
KC_STATIC_ASSERT(offsetof(HostDatabase, beginParameters) == 0x44, "beginParameters");
KC_STATIC_ASSERT(offsetof(HostDatabase, nextParameter) == 0x48, "nextParameter");
KC_STATIC_ASSERT(offsetof(HostDatabase, readParameter) == 0x4C, "readParameter");
KC_STATIC_ASSERT(offsetof(HostDatabase, fetchRequest) == 0x54, "fetchRequest");
KC_STATIC_ASSERT(offsetof(HostDatabase, releaseRequest) == 0x58, "releaseRequest");
KC_STATIC_ASSERT(offsetof(HostDatabase, completeRequest) == 0x5C, "completeRequest");
KC_STATIC_ASSERT(offsetof(HostDatabase, failRequest) == 0x60, "failRequest");
KC_STATIC_ASSERT(offsetof(HostDatabase, checkDatabase) == 0x64, "checkDatabase");
KC_STATIC_ASSERT(offsetof(HostDatabase, describeRequest) == 0x74, "describeRequest");
KC_STATIC_ASSERT(sizeof(HostDatabase) == 120, "HostDatabase ends at offset 120");

KC_STATIC_ASSERT(sizeof(KeyTime) == 36, "KeyTime");
KC_STATIC_ASSERT(sizeof(KeyOptionNode) == 12, "KeyOptionNode");
KC_STATIC_ASSERT(offsetof(KeyOptionNode, previous) == 4, "KeyOptionNode.previous");
KC_STATIC_ASSERT(offsetof(KeyOptionNode, next) == 8, "KeyOptionNode.next");
KC_STATIC_ASSERT(sizeof(KeyOption) == 144, "KeyOption");
KC_STATIC_ASSERT(offsetof(KeyOption, number) == 0x08, "KeyOption.number");
KC_STATIC_ASSERT(offsetof(KeyOption, selected) == 0x89, "KeyOption.selected");
KC_STATIC_ASSERT(sizeof(KeyRequest) == 1280, "KeyRequest");
KC_STATIC_ASSERT(offsetof(KeyRequest, reserved1) == 0x008, "KeyRequest.reserved1");
KC_STATIC_ASSERT(offsetof(KeyRequest, requestType) == 0x089, "KeyRequest.requestType");
KC_STATIC_ASSERT(offsetof(KeyRequest, typeCode) == 0x110, "KeyRequest.typeCode");
KC_STATIC_ASSERT(offsetof(KeyRequest, reserved2) == 0x118, "KeyRequest.reserved2");
KC_STATIC_ASSERT(offsetof(KeyRequest, reserved3) == 0x199, "KeyRequest.reserved3");
KC_STATIC_ASSERT(offsetof(KeyRequest, arrival) == 0x21C, "KeyRequest.arrival");
KC_STATIC_ASSERT(offsetof(KeyRequest, departure) == 0x240, "KeyRequest.departure");
KC_STATIC_ASSERT(offsetof(KeyRequest, keyCount) == 0x264, "KeyRequest.keyCount");
KC_STATIC_ASSERT(offsetof(KeyRequest, roomNumber) == 0x267, "KeyRequest.roomNumber");
KC_STATIC_ASSERT(offsetof(KeyRequest, reserved4) == 0x2E8, "KeyRequest.reserved4");
KC_STATIC_ASSERT(offsetof(KeyRequest, answerValue) == 0x369, "KeyRequest.answerValue");
KC_STATIC_ASSERT(offsetof(KeyRequest, reserved5) == 0x3EA, "KeyRequest.reserved5");
KC_STATIC_ASSERT(offsetof(KeyRequest, reserved6) == 0x3F5, "KeyRequest.reserved6");
KC_STATIC_ASSERT(offsetof(KeyRequest, reserved7) == 0x476, "KeyRequest.reserved7");
KC_STATIC_ASSERT(offsetof(KeyRequest, options) == 0x4F8, "KeyRequest.options");
KC_STATIC_ASSERT(offsetof(KeyRequest, padding3) == 0x4FC, "KeyRequest.padding3");
#endif

#if !KC_POINTER_32 && defined(_WIN32)
/* The same records in a 64-bit process. */
KC_STATIC_ASSERT(sizeof(HostDatabaseLock) == 40, "lock is a 64-bit CRITICAL_SECTION");
#if defined(_WINNT_)
KC_STATIC_ASSERT(sizeof(HostDatabaseLock) == sizeof(RTL_CRITICAL_SECTION), "lock is a CRITICAL_SECTION");
#endif
KC_STATIC_ASSERT(offsetof(HostDatabase, lock) == 0x08, "HostDatabase.lock");
KC_STATIC_ASSERT(offsetof(HostDatabase, busyCount) == 0x30, "HostDatabase.busyCount");
KC_STATIC_ASSERT(offsetof(HostDatabase, context) == 0x38, "HostDatabase.context");
KC_STATIC_ASSERT(offsetof(HostDatabase, readProtocolIdentity) == 0x68, "readProtocolIdentity");
KC_STATIC_ASSERT(offsetof(HostDatabase, beginParameters) == 0x80, "beginParameters");
KC_STATIC_ASSERT(offsetof(HostDatabase, nextParameter) == 0x88, "nextParameter");
KC_STATIC_ASSERT(offsetof(HostDatabase, readParameter) == 0x90, "readParameter");
KC_STATIC_ASSERT(offsetof(HostDatabase, fetchRequest) == 0xA0, "fetchRequest");
KC_STATIC_ASSERT(offsetof(HostDatabase, releaseRequest) == 0xA8, "releaseRequest");
KC_STATIC_ASSERT(offsetof(HostDatabase, completeRequest) == 0xB0, "completeRequest");
KC_STATIC_ASSERT(offsetof(HostDatabase, failRequest) == 0xB8, "failRequest");
KC_STATIC_ASSERT(offsetof(HostDatabase, checkDatabase) == 0xC0, "checkDatabase");
KC_STATIC_ASSERT(offsetof(HostDatabase, describeRequest) == 0xE0, "describeRequest");
KC_STATIC_ASSERT(sizeof(HostDatabase) == 232, "HostDatabase ends at offset 232");

KC_STATIC_ASSERT(sizeof(KeyTime) == 36, "KeyTime");
KC_STATIC_ASSERT(sizeof(KeyOptionNode) == 24, "KeyOptionNode");
KC_STATIC_ASSERT(offsetof(KeyOptionNode, previous) == 8, "KeyOptionNode.previous");
KC_STATIC_ASSERT(offsetof(KeyOptionNode, next) == 16, "KeyOptionNode.next");
KC_STATIC_ASSERT(sizeof(KeyOption) == 144, "KeyOption");
KC_STATIC_ASSERT(offsetof(KeyOption, number) == 0x08, "KeyOption.number");
KC_STATIC_ASSERT(offsetof(KeyOption, selected) == 0x89, "KeyOption.selected");
KC_STATIC_ASSERT(sizeof(KeyRequest) == 1280, "KeyRequest");
KC_STATIC_ASSERT(offsetof(KeyRequest, reserved1) == 0x008, "KeyRequest.reserved1");
KC_STATIC_ASSERT(offsetof(KeyRequest, requestType) == 0x089, "KeyRequest.requestType");
KC_STATIC_ASSERT(offsetof(KeyRequest, typeCode) == 0x110, "KeyRequest.typeCode");
KC_STATIC_ASSERT(offsetof(KeyRequest, reserved2) == 0x118, "KeyRequest.reserved2");
KC_STATIC_ASSERT(offsetof(KeyRequest, reserved3) == 0x199, "KeyRequest.reserved3");
KC_STATIC_ASSERT(offsetof(KeyRequest, arrival) == 0x21C, "KeyRequest.arrival");
KC_STATIC_ASSERT(offsetof(KeyRequest, departure) == 0x240, "KeyRequest.departure");
KC_STATIC_ASSERT(offsetof(KeyRequest, keyCount) == 0x264, "KeyRequest.keyCount");
KC_STATIC_ASSERT(offsetof(KeyRequest, roomNumber) == 0x267, "KeyRequest.roomNumber");
KC_STATIC_ASSERT(offsetof(KeyRequest, reserved4) == 0x2E8, "KeyRequest.reserved4");
KC_STATIC_ASSERT(offsetof(KeyRequest, answerValue) == 0x369, "KeyRequest.answerValue");
KC_STATIC_ASSERT(offsetof(KeyRequest, reserved5) == 0x3EA, "KeyRequest.reserved5");
KC_STATIC_ASSERT(offsetof(KeyRequest, reserved6) == 0x3F5, "KeyRequest.reserved6");
KC_STATIC_ASSERT(offsetof(KeyRequest, reserved7) == 0x476, "KeyRequest.reserved7");
KC_STATIC_ASSERT(offsetof(KeyRequest, options) == 0x4F8, "KeyRequest.options");
#endif

#ifdef __cplusplus
}
#endif

#endif
