// A C++ host the package smoke test builds two ways, from the package alone
// and with the guide's commands: for the MSVC target with clang++ and
// lld-link, with no C runtime and no Windows SDK (kernel32.lib made from the
// package's kernel32.def), and with MinGW-w64's g++ (-static-libgcc
// -static-libstdc++). It serves one KRN against the simulator whose port is
// its last argument, and exits 0 when the card was made and released.
//
// Without a C runtime a host declares the few system functions it calls
// itself, provides memset and memcpy (the compiler calls them to clear and
// copy records), has no static objects with constructors, no exceptions,
// no locals over 4 KB (they need the runtime's stack probe) and, on x86, no
// 64-bit division (the runtime's _alldiv).
#include "kc/protocol.h"

extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) const char* __stdcall GetCommandLineA(void);
__declspec(dllimport) void __stdcall InitializeCriticalSection(HostDatabaseLock* lock);
__declspec(dllimport) void __stdcall EnterCriticalSection(HostDatabaseLock* lock);
__declspec(dllimport) void __stdcall LeaveCriticalSection(HostDatabaseLock* lock);
__declspec(dllimport) void __stdcall DeleteCriticalSection(HostDatabaseLock* lock);
}

#if defined(_MSC_VER) && !defined(__MINGW32__)
// What the C runtime would provide; built with -ffreestanding, so these
// loops stay loops.
extern "C" void* memset(void* target, int value, size_t count) {
    unsigned char* p = static_cast<unsigned char*>(target);
    while (count-- > 0) *p++ = static_cast<unsigned char>(value);
    return target;
}
extern "C" void* memcpy(void* target, const void* source, size_t count) {
    unsigned char* p = static_cast<unsigned char*>(target);
    const unsigned char* q = static_cast<const unsigned char*>(source);
    while (count-- > 0) *p++ = *q++;
    return target;
}
#endif

namespace {

void say(const char* text) {
    unsigned long length = 0, written = 0;
    while (text[length] != '\0') ++length;
    WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, length, &written, 0);
}

void copyText(char* buffer, int32_t size, const char* text) {
    int32_t i = 0;
    for (; i < size && text[i] != '\0'; ++i) buffer[i] = text[i];
    buffer[i] = '\0';
}

struct Host {
    HostDatabase database;
    const char* parameters[6][2];
    int nextParameter;
    KeyRequest request;
    bool handedOut, completed, failed, released;
    char port[8];
};

Host host;  // zero-initialised, no constructor: there is no runtime to run one

Host* hostOf(uintptr_t context) { return reinterpret_cast<Host*>(context); }

int32_t KC_STDCALL beginParameters(uintptr_t context, uint32_t, uint32_t) {
    hostOf(context)->nextParameter = 0;
    return 0;
}

int32_t KC_STDCALL nextParameter(uintptr_t context, uint32_t, uint32_t, char* name, int32_t nameSize,
                                 char* value, int32_t valueSize) {
    Host* h = hostOf(context);
    if (h->nextParameter >= 6) return 1;
    copyText(name, nameSize, h->parameters[h->nextParameter][0]);
    copyText(value, valueSize, h->parameters[h->nextParameter][1]);
    ++h->nextParameter;
    return 0;
}

KeyRequest* KC_STDCALL fetchRequest(uintptr_t context, uint32_t, uint32_t) {
    Host* h = hostOf(context);
    if (h->handedOut || h->released) return 0;
    h->handedOut = true;
    return &h->request;
}

int32_t KC_STDCALL completeRequest(uintptr_t context, uint32_t, uint32_t, KeyRequest* copy) {
    if (copy->reserved0 == 201 && copy->typeCode == 61) hostOf(context)->completed = true;
    return 0;
}

int32_t KC_STDCALL failRequest(uintptr_t context, uint32_t, uint32_t, KeyRequest*, int32_t, const char* text) {
    hostOf(context)->failed = true;
    say("failRequest: ");
    say(text);
    say("\r\n");
    return 0;
}

int32_t KC_STDCALL releaseRequest(uintptr_t context, KeyRequest*) {
    Host* h = hostOf(context);
    h->handedOut = false;
    if (h->completed || h->failed) h->released = true;
    return 0;
}

// The last word of the command line: the simulator's port.
void portFromCommandLine(char* port, int size) {
    const char* line = GetCommandLineA();
    const char* last = line;
    for (const char* p = line; *p != '\0'; ++p)
        if (*p == ' ' && p[1] != ' ' && p[1] != '\0') last = p + 1;
    int i = 0;
    for (; i < size - 1 && last[i] >= '0' && last[i] <= '9'; ++i) port[i] = last[i];
    port[i] = '\0';
}

int run() {
    portFromCommandLine(host.port, static_cast<int>(sizeof host.port));
    const char* const fixed[6][2] = {{"COMM DLL", "kc_comm_tcp.dll"}, {"TCP/IP SERVER", "127.0.0.1"},
                                     {"TCP/IP PORT", host.port},      {"TIMEOUT", "10"},
                                     {"TIMEOUT KR", "10"},            {"FREQ", "10"}};
    for (int i = 0; i < 6; ++i) {
        host.parameters[i][0] = fixed[i][0];
        host.parameters[i][1] = fixed[i][1];
    }
    host.request.reserved0 = 201;
    copyText(host.request.requestType, 128, "KRN");
    copyText(host.request.roomNumber, 128, "201");
    copyText(host.request.keyCount, 2, "1");
    host.request.arrival.tm_year = 124;
    host.request.arrival.tm_mday = 1;
    host.request.departure.tm_year = 124;
    host.request.departure.tm_mday = 2;

    InitializeCriticalSection(&host.database.lock);
    host.database.context = reinterpret_cast<uintptr_t>(&host);
    host.database.beginParameters = beginParameters;
    host.database.nextParameter = nextParameter;
    host.database.fetchRequest = fetchRequest;
    host.database.completeRequest = completeRequest;
    host.database.failRequest = failRequest;
    host.database.releaseRequest = releaseRequest;

    ProtocolInstance* instance = protoCreate();
    if (instance == 0 || protoAddDatabase(instance, &host.database, 1, 0) != 0 ||
        protoStart(instance, 1, 0, 0) != 0) {
        say("cpp host: the protocol did not start\r\n");
        return 2;
    }
    bool released = false;
    for (int waited = 0; !released && waited < 300; ++waited) {
        Sleep(100);
        EnterCriticalSection(&host.database.lock);
        released = host.released;
        LeaveCriticalSection(&host.database.lock);
    }
    protoStop(instance);
    protoDelete(instance);
    DeleteCriticalSection(&host.database.lock);
    if (!released || !host.completed) {
        say("cpp host: the KRN was not completed\r\n");
        return 1;
    }
    say("cpp host: KRN room 201 completed\r\n");
    return 0;
}

}  // namespace

#if defined(_MSC_VER) && !defined(__MINGW32__)
// The entry point lld-link is given (/entry:entry): no runtime runs before it.
extern "C" int __cdecl entry(void) {
    ExitProcess(static_cast<unsigned int>(run()));
    return 0;
}
#else
int main() { return run(); }
#endif
