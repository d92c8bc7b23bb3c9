/*
 * sample_host.c: the smallest complete host of the keycard protocol module.
 *
 * It does what a hotel program does, in one file of plain C:
 *   1. fills one HostDatabase record: its lock, its context word and the
 *      operations the module calls;
 *   2. creates a protocol instance, registers the database and starts the
 *      protocol; the database's parameters name the communication module and
 *      the keycard system's address;
 *   3. hands out four key requests from an in-memory queue, one of each type
 *      (KRN, KRD, KRO, KD), and prints how each one ended;
 *   4. stops the protocol and deletes the instance.
 *
 *   sample_host [PORT [SERVER [COMM_DLL]]]
 *       defaults: 4001, 127.0.0.1, kc_comm_tcp.dll (beside the program)
 *
 * Build (see GUIDE.md, "Building a host"), from the package's top folder,
 * against the folder of the width you build for (x86: 32-bit, x64: 64-bit):
 *   MinGW:  i686-w64-mingw32-gcc -I include samples\host\sample_host.c
 *               -L x86\lib -lkc_protocol -o x86\sample_host.exe
 *           x86_64-w64-mingw32-gcc -I include samples\host\sample_host.c
 *               -L x64\lib -lkc_protocol -o x64\sample_host.exe
 *   MSVC:   cl /I include samples\host\sample_host.c x86\lib\kc_protocol.lib
 *           (from an "x86 Native Tools" prompt), or x64\lib\kc_protocol.lib
 *           from an "x64 Native Tools" prompt
 * Try it against the simulator of the package, in the same folder:
 *   kc_simulator.exe --port 4001 --error-every 4
 *   sample_host.exe 4001
 * The fourth request (the KD) then gets an error answer.
 *
 * Written in C89 so that any compiler takes it; copy what you need.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kc/protocol.h"

#define REQUEST_COUNT 4

/* ---- The host's own state ------------------------------------------------
 * The module never looks inside it: it hands the database's `context` word
 * back as the first argument of every operation, and this host keeps a
 * pointer to its state there. */

typedef struct Parameter {
    const char* name;
    const char* value;
} Parameter;

typedef struct QueuedRequest {
    KeyRequest record;   /* what fetchRequest hands out; must not change until released */
    KeyOption options[2];
    KeyOptionNode nodes[2];
    int handedOut;       /* fetched and not yet released */
    int finished;        /* released: the module is done with it */
    int completed;       /* completeRequest came */
    int failed;          /* failRequest came */
    char outcome[300];   /* the failRequest text or the completeRequest answer value */
} QueuedRequest;

typedef struct SampleHost {
    HostDatabase database; /* the record the module calls through */
    Parameter parameters[8];
    int parameterCount;
    int nextParameterIndex;
    QueuedRequest requests[REQUEST_COUNT];
    int finishedCount;
} SampleHost;

/* Copies text into a buffer with room for size characters and the
 * terminating zero (the module's convention for every buffer it passes). */
static void copyText(char* buffer, int size, const char* text) {
    int i = 0;
    if (buffer == NULL || size < 0) return;
    while (i < size && text[i] != '\0') {
        buffer[i] = text[i];
        ++i;
    }
    buffer[i] = '\0';
}

static SampleHost* hostOf(uintptr_t context) { return (SampleHost*)context; }

/* The width a DLL was built for, from its PE header: 32, 64, or 0 when the
 * file cannot be read or is no Windows DLL. Windows refuses to load a DLL of
 * the other width (error 193, "not a valid Win32 application"); this lets
 * the host say which file is wrong. */
static int dllWidth(const char* path) {
    unsigned char dos[64];
    unsigned char pe[6];
    unsigned long offset;
    unsigned machine;
    int width = 0;
    FILE* file = fopen(path, "rb");
    if (file == NULL) return 0;
    if (fread(dos, 1, sizeof dos, file) == sizeof dos && dos[0] == 'M' && dos[1] == 'Z') {
        offset = (unsigned long)dos[60] | ((unsigned long)dos[61] << 8) |
                 ((unsigned long)dos[62] << 16) | ((unsigned long)dos[63] << 24);
        if (fseek(file, (long)offset, SEEK_SET) == 0 && fread(pe, 1, sizeof pe, file) == sizeof pe &&
            memcmp(pe, "PE\0\0", 4) == 0) {
            machine = (unsigned)pe[4] | ((unsigned)pe[5] << 8);
            if (machine == 0x014C) width = 32;
            if (machine == 0x8664) width = 64;
        }
    }
    fclose(file);
    return width;
}

/* ---- Parameters: protoStart reads them twice through database 0 ---------- */

static int32_t KC_STDCALL beginParameters(uintptr_t context, uint32_t idLow, uint32_t idHigh) {
    (void)idLow;
    (void)idHigh; /* one protocol configuration only */
    hostOf(context)->nextParameterIndex = 0;
    return 0;
}

/* 0: one parameter delivered; anything else: no more. */
static int32_t KC_STDCALL nextParameter(uintptr_t context, uint32_t idLow, uint32_t idHigh,
                                        char* name, int32_t nameSize, char* value,
                                        int32_t valueSize) {
    SampleHost* host = hostOf(context);
    const Parameter* p;
    (void)idLow;
    (void)idHigh;
    if (host->nextParameterIndex >= host->parameterCount) return 1;
    p = &host->parameters[host->nextParameterIndex++];
    copyText(name, nameSize, p->name);
    copyText(value, valueSize, p->value);
    return 0;
}

/* protoCheck reads these to tell whether another database could share this
 * instance (same identity, COMM DLL, TCP/IP SERVER and TCP/IP PORT). */
static int32_t KC_STDCALL readProtocolIdentity(uintptr_t context, uint32_t idLow,
                                               uint32_t idHigh, char* buffer, int32_t size) {
    (void)context;
    (void)idLow;
    (void)idHigh;
    copyText(buffer, size, "sample keycard link");
    return 0;
}

static int32_t KC_STDCALL readParameter(uintptr_t context, uint32_t idLow, uint32_t idHigh,
                                        const char* name, char* value, int32_t size) {
    SampleHost* host = hostOf(context);
    int i;
    (void)idLow;
    (void)idHigh;
    for (i = 0; i < host->parameterCount; ++i) {
        if (_stricmp(host->parameters[i].name, name) == 0) {
            copyText(value, size, host->parameters[i].value);
            return 0;
        }
    }
    copyText(value, size, "");
    return -1;
}

/* ---- Key requests: called on the module's own thread ---------------------
 * The module holds the database's lock during every call, so these
 * functions and the main loop below (which takes the same lock) never run
 * at the same time. */

/* Non-zero: requests may be fetched now. Answering 0 keeps the module away
 * from this database for 11 seconds. */
static int32_t KC_STDCALL checkDatabase(uintptr_t context) {
    (void)context;
    return 1;
}

/* The next pending request, or NULL. The module holds at most one request at
 * a time and asks again only after it has released the last one. */
static KeyRequest* KC_STDCALL fetchRequest(uintptr_t context, uint32_t idLow, uint32_t idHigh) {
    SampleHost* host = hostOf(context);
    int i;
    (void)idLow;
    (void)idHigh;
    for (i = 0; i < REQUEST_COUNT; ++i) {
        QueuedRequest* q = &host->requests[i];
        if (!q->finished && !q->handedOut) {
            q->handedOut = 1;
            return &q->record;
        }
    }
    return NULL;
}

static QueuedRequest* queuedOf(SampleHost* host, const KeyRequest* request) {
    int i;
    for (i = 0; i < REQUEST_COUNT; ++i) {
        if (&host->requests[i].record == request) return &host->requests[i];
    }
    return NULL;
}

/* The text of the log line written at every send: buffer has room for 1024
 * characters and the terminating zero. */
static const char* KC_STDCALL describeRequest(uintptr_t context, uint32_t idLow, uint32_t idHigh,
                                              KeyRequest* request, char* buffer) {
    (void)context;
    (void)idLow;
    (void)idHigh;
    copyText(buffer, 1024, request->requestType);
    copyText(buffer + strlen(buffer), 1024 - (int)strlen(buffer), " room ");
    copyText(buffer + strlen(buffer), 1024 - (int)strlen(buffer), request->roomNumber);
    return buffer;
}

/* The request was carried out. `copy` is the module's copy of the request,
 * valid during this call only: take what you need from it now. For an OK
 * answer, answerValue holds the keycard system's value (a card number). */
static int32_t KC_STDCALL completeRequest(uintptr_t context, uint32_t idLow, uint32_t idHigh,
                                          KeyRequest* copy) {
    SampleHost* host = hostOf(context);
    QueuedRequest* q;
    (void)idLow;
    (void)idHigh;
    /* The copy is not the host's record: the reserved fields are copied
     * unchanged, so this host finds its request by the number it keeps in
     * reserved0. */
    if (copy->reserved0 < 1 || copy->reserved0 > REQUEST_COUNT) return -1;
    q = &host->requests[copy->reserved0 - 1];
    q->completed = 1;
    /* A KD answered with an error gets failRequest and then completeRequest:
     * the failure stands, and its text is kept. */
    if (!q->failed) copyText(q->outcome, (int)sizeof q->outcome - 1, copy->answerValue);
    return 0;
}

/* The request failed; text says why, in code page 1250. code is always 0. */
static int32_t KC_STDCALL failRequest(uintptr_t context, uint32_t idLow, uint32_t idHigh,
                                      KeyRequest* request, int32_t code, const char* text) {
    QueuedRequest* q = queuedOf(hostOf(context), request);
    (void)idLow;
    (void)idHigh;
    (void)code;
    if (q != NULL) {
        q->failed = 1;
        copyText(q->outcome, (int)sizeof q->outcome - 1, text);
    }
    return 0;
}

/* Always the last call for a request, exactly once: the record is the
 * host's again. Also comes alone when the protocol stops while the request
 * waits for its answer: then it was neither completed nor failed, and the
 * host offers it again after the next start. */
static int32_t KC_STDCALL releaseRequest(uintptr_t context, KeyRequest* request) {
    SampleHost* host = hostOf(context);
    QueuedRequest* q = queuedOf(host, request);
    if (q == NULL) return -1;
    q->handedOut = 0;
    if (!q->failed && !q->completed) return 0; /* not carried out: offer it again */
    q->finished = 1;
    host->finishedCount++;
    if (q->failed) {
        printf("%s room %s: failed: %s\n", q->record.requestType, q->record.roomNumber, q->outcome);
    } else {
        printf("%s room %s: completed, answer value %s\n", q->record.requestType,
               q->record.roomNumber, q->outcome);
    }
    fflush(stdout);
    return 0;
}

/* ---- Setting the records up ---------------------------------------------- */

static void setDate(KeyTime* t, int year, int month, int day, int hour, int minute) {
    memset(t, 0, sizeof *t);
    t->tm_year = year - 1900;
    t->tm_mon = month - 1;
    t->tm_mday = day;
    t->tm_hour = hour;
    t->tm_min = minute;
}

static void queueRequest(QueuedRequest* q, int number, const char* type, const char* room,
                         const char* keys) {
    memset(q, 0, sizeof *q);
    q->record.reserved0 = (uint64_t)number; /* the host's own number, copied into the module's copy */
    copyText(q->record.requestType, 128, type);
    copyText(q->record.roomNumber, 128, room);
    copyText(q->record.keyCount, 2, keys); /* decimal text, at most 2 digits */
    setDate(&q->record.arrival, 2024, 12, 19, 0, 0);
    setDate(&q->record.departure, 2024, 12, 21, 11, 0);
}

/* Key option n chosen: a list node pointing to a KeyOption numbered n. */
static void addOption(QueuedRequest* q, int index, const char* number) {
    KeyOptionNode* node = &q->nodes[index];
    copyText(q->options[index].number, 128, number);
    q->options[index].selected = 1;
    node->option = &q->options[index];
    node->previous = index > 0 ? &q->nodes[index - 1] : NULL;
    node->next = NULL;
    if (index > 0) q->nodes[index - 1].next = node;
    else q->record.options = node;
}

static void setUp(SampleHost* host, const char* commDll, const char* server, const char* port) {
    static const char* const fixed[][2] = {
        {"TIMEOUT", "10"},     /* seconds to wait for the answer to a KD */
        {"TIMEOUT KR", "30"},  /* ... to a KRN, KRD or KRO: the card is being made */
        {"TIMEOUT INIT", "5"}, /* ... for each record of the link start */
        {"RETRY", "3"},        /* resends before a request is given up */
        {"FREQ", "100"}        /* pause before asking for a request: 100 / 10 ms */
    };
    int i;
    memset(host, 0, sizeof *host);

    host->parameters[0].name = "COMM DLL";
    host->parameters[0].value = commDll;
    host->parameters[1].name = "TCP/IP SERVER";
    host->parameters[1].value = server;
    host->parameters[2].name = "TCP/IP PORT";
    host->parameters[2].value = port;
    host->parameterCount = 3;
    for (i = 0; i < (int)(sizeof fixed / sizeof fixed[0]); ++i) {
        host->parameters[host->parameterCount].name = fixed[i][0];
        host->parameters[host->parameterCount].value = fixed[i][1];
        host->parameterCount++;
    }

    queueRequest(&host->requests[0], 1, "KRN", "101", "2"); /* new guest: two keys */
    addOption(&host->requests[0], 0, "1");
    addOption(&host->requests[0], 1, "3");
    queueRequest(&host->requests[1], 2, "KRD", "102", "1"); /* a duplicate key */
    queueRequest(&host->requests[2], 3, "KRO", "103", "1"); /* a key for one more guest */
    queueRequest(&host->requests[3], 4, "KD", "101", "2");  /* check-out: cancel room 101 */

    /* The database record: the lock is a CRITICAL_SECTION that the host
     * initialises, context is handed back to every operation (0 would mean
     * "call nothing"), and a NULL slot is an operation this host lacks. */
    InitializeCriticalSection((CRITICAL_SECTION*)&host->database.lock);
    host->database.context = (uintptr_t)host;
    host->database.readProtocolIdentity = readProtocolIdentity;
    host->database.beginParameters = beginParameters;
    host->database.nextParameter = nextParameter;
    host->database.readParameter = readParameter;
    host->database.fetchRequest = fetchRequest;
    host->database.releaseRequest = releaseRequest;
    host->database.completeRequest = completeRequest;
    host->database.failRequest = failRequest;
    host->database.checkDatabase = checkDatabase;
    host->database.describeRequest = describeRequest;
}

/* ---- main ------------------------------------------------------------------ */

static SampleHost host; /* must outlive the instance: the module calls into it */

int main(int argc, char** argv) {
    const char* port = argc > 1 ? argv[1] : "4001";
    const char* server = argc > 2 ? argv[2] : "127.0.0.1";
    const char* commDll = argc > 3 ? argv[3] : "kc_comm_tcp.dll";
    ProtocolInstance* instance;
    int waitedMs = 0;
    int finished = 0;
    int reportedConnected = 0;
    const int ownWidth = (int)(sizeof(void*) * 8);
    const int commWidth = dllWidth(commDll);

    /* A 64-bit program loads only 64-bit DLLs, a 32-bit one only 32-bit
     * DLLs; the module would only log that the load failed. */
    if (commWidth != 0 && commWidth != ownWidth) {
        printf("%s is a %d-bit DLL, and this is a %d-bit program: it needs the %d-bit "
               "communication module (the package's %s folder)\n",
               commDll, commWidth, ownWidth, ownWidth, ownWidth == 64 ? "x64" : "x86");
        return 1;
    }
    setUp(&host, commDll, server, port);

    instance = protoCreate();
    if (instance == NULL) {
        printf("protoCreate failed: out of memory\n");
        return 1;
    }
    /* Database 0 is the first one registered: its parameters configure the
     * connection. The DatabaseId (here 1) travels as two 32-bit halves. */
    if (protoAddDatabase(instance, &host.database, 1, 0) != 0) {
        printf("protoAddDatabase failed\n");
        protoDelete(instance);
        return 1;
    }
    /* ProtocolId 1; the last argument is passed on to the communication
     * module's commOpen (the TCP module ignores it). */
    if (protoStart(instance, 1, 0, 0) != 0) {
        printf("protoStart failed: see the event log beside this program\n");
        protoDelete(instance);
        DeleteCriticalSection((CRITICAL_SECTION*)&host.database.lock);
        return 1;
    }
    printf("protocol started, keycard system %s:%s\n", server, port);
    fflush(stdout);

    /* The module works on its own thread; the host only watches. Its state
     * is read under the database's lock, which the module holds during
     * every operation. */
    while (waitedMs < 60000) {
        if (!reportedConnected && protoIsConnected(instance)) {
            printf("connected\n");
            fflush(stdout);
            reportedConnected = 1;
        }
        EnterCriticalSection((CRITICAL_SECTION*)&host.database.lock);
        finished = host.finishedCount;
        LeaveCriticalSection((CRITICAL_SECTION*)&host.database.lock);
        if (finished == REQUEST_COUNT) break;
        Sleep(100);
        waitedMs += 100;
    }

    /* Never call protoStop or protoDelete from inside an operation, nor while
     * holding the database's lock: both wait for the module's thread. */
    protoStop(instance);
    protoDelete(instance);
    DeleteCriticalSection((CRITICAL_SECTION*)&host.database.lock);
    printf("protocol stopped: %d of %d requests finished\n", finished, REQUEST_COUNT);
    return finished == REQUEST_COUNT ? 0 : 1;
}
