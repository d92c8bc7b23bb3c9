/*
 * A minimal host in plain C, compiled against the packaged header and linked
 * with the packaged import library: it starts the protocol against a running
 * keycard system (simulator) and stops it again.
 *   smoke_host COMM_DLL PORT
 * Exits 0 when the start succeeded and the link came up within 20 s.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kc/protocol.h"

static const char* names[] = {"COMM DLL", "TCP/IP SERVER", "TCP/IP PORT", "TIMEOUT INIT"};
static const char* values[4];
static int next;

static int32_t KC_STDCALL beginParameters(uintptr_t context, uint32_t low, uint32_t high) {
    next = 0;
    return 0;
}

static int32_t KC_STDCALL nextParameter(uintptr_t context, uint32_t low, uint32_t high, char* name,
                                        int32_t nameSize, char* value, int32_t valueSize) {
    if (next >= 4) return 1;
    snprintf(name, (size_t)nameSize + 1, "%s", names[next]);
    snprintf(value, (size_t)valueSize + 1, "%s", values[next]);
    ++next;
    return 0;
}

int main(int argc, char** argv) {
    HostDatabase db;
    ProtocolInstance* instance;
    int connected = 0;
    int i;

    if (argc != 3) {
        fprintf(stderr, "usage: smoke_host COMM_DLL PORT\n");
        return 2;
    }
    values[0] = argv[1];
    values[1] = "127.0.0.1";
    values[2] = argv[2];
    values[3] = "5";

    memset(&db, 0, sizeof db);
    InitializeCriticalSection((CRITICAL_SECTION*)&db.lock);
    db.context = 1;
    db.beginParameters = beginParameters;
    db.nextParameter = nextParameter;

    instance = protoCreate();
    if (instance == NULL || protoAddDatabase(instance, &db, 1, 0) != 0) return 1;
    if (protoStart(instance, 7, 0, 0) != 0) {
        fprintf(stderr, "protoStart failed\n");
        return 1;
    }
    for (i = 0; i < 200 && !connected; ++i) {
        connected = protoIsConnected(instance) && protoIsRunning(instance);
        Sleep(100);
    }
    protoStop(instance);
    if (protoIsRunning(instance)) return 1;
    protoDelete(instance);
    DeleteCriticalSection((CRITICAL_SECTION*)&db.lock);
    printf("smoke host: started, %s, stopped\n", connected ? "connected" : "not connected");
    return connected ? 0 : 1;
}
