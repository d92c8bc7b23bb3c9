/*
 * The control table of the scriptable test communication module. Besides the
 * eight comm entry points the module exports scriptCommControl, which gives
 * this table: tests script what the entry points answer and read back every
 * call the module received. Only C types cross the boundary, so the module
 * and the test program need not share a heap (separate runtimes on Windows).
 * Tests use it through ScriptCommClient (script_comm_client.h).
 */
#ifndef KC_SCRIPT_COMM_CONTROL_H
#define KC_SCRIPT_COMM_CONTROL_H

#include "kc/comm_module.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KC_SCRIPT_COMM_CONTROL_VERSION 4
#define KC_SCRIPT_COMM_MAX_ARGS 3

/* What one scripted commReceive call does. */
enum ScriptReceiveKind {
    /* Places the bytes (up to the size it is given; the rest stays queued for
     * the next call) and returns their count. */
    ScriptReceiveBytes = 0,
    /* Places nothing and returns value: 0 nothing arrived, < 0 an error,
     * > size an absurd count. */
    ScriptReceiveResult = 1,
    /* Sleeps value milliseconds (inside the call), then returns 0. */
    ScriptReceiveBlock = 2
};

/* One recorded call. args hold the further arguments as bytes: commSend its
 * bytes and the count in decimal, commSetParameter name and value, every
 * other call its numbers in decimal. commCreate's handle is the one it
 * returned. The pointers are valid during the visit only. */
typedef struct ScriptCommCallView {
    const char* name;
    CommHandle handle;
    int32_t argCount;
    const char* args[KC_SCRIPT_COMM_MAX_ARGS];
    int32_t argSizes[KC_SCRIPT_COMM_MAX_ARGS];
} ScriptCommCallView;

/* A clock in milliseconds, for the delays of queued receives. */
typedef int64_t (*ScriptCommClockFn)(void);

typedef void (*ScriptCommVisitFn)(void* context, const ScriptCommCallView* call);

/* A peer of the test's own behind the entry points: while one is set,
 * commOpen, commClose, commSend, commReceive and commCheck go to it instead
 * of the script, and no call is recorded (a long run would otherwise keep
 * every call). Each is called on the caller's thread, outside the module's
 * lock, so that the peer may answer a send by queuing what it will deliver.
 * commSetParameter goes to the peer's setParameter (a peer that is another
 * comm module needs its settings), or is taken as it comes when the peer has
 * none. The others keep their scripted behaviour. */
typedef struct ScriptCommPeer {
    void* context;
    int32_t (*open)(void* context);
    void (*close)(void* context);
    int32_t (*send)(void* context, const char* bytes, int32_t count);
    int32_t (*receive)(void* context, char* buffer, int32_t size);
    int32_t (*check)(void* context, int32_t mode);
    int32_t (*setParameter)(void* context, const char* name, const char* value); /* may be null */
} ScriptCommPeer;

typedef struct ScriptCommControl {
    int32_t version; /* KC_SCRIPT_COMM_CONTROL_VERSION */
    /* Forgets the script and the record; back to the defaults (commOpen and
     * commCheck give 0, an empty receive queue gives 0 at once). */
    void (*reset)(void);
    void (*clearCalls)(void);
    /* Queues one commReceive answer. It becomes due delayMs after it reaches
     * the head of the queue (after the previous item was taken, or now when
     * the queue is empty); until then calls return 0 as for an empty queue. */
    void (*queueReceive)(int32_t kind, const char* bytes, int32_t count, int32_t value,
                         int32_t delayMs);
    /* How long commReceive sleeps before it returns 0 for nothing due. */
    void (*setIdleSleep)(int32_t milliseconds);
    int32_t (*pendingReceives)(void);
    /* commOpen / commCheck give these results in turn, then steady. */
    void (*scriptOpen)(const int32_t* results, int32_t count, int32_t steady);
    void (*scriptCheck)(const int32_t* results, int32_t count, int32_t steady);
    /* Calls visit for every recorded call, oldest first, under the module's
     * lock (visit must not call back into the module). */
    void (*visitCalls)(ScriptCommVisitFn visit, void* context);
    /* Measures the delays of queued receives on clock instead of the steady
     * clock (null: the steady clock again). reset does not change it. */
    void (*setClock)(ScriptCommClockFn clock);
    /* Puts peer in charge (copied; null: the script again). reset does not
     * change it. Set it while the module is not being called. */
    void (*setPeer)(const ScriptCommPeer* peer);
} ScriptCommControl;

typedef const ScriptCommControl* (*ScriptCommControlFn)(void);

#ifdef __cplusplus
}
#endif

#endif
