// The thread-local storage slots of a DLL's own thread runtime, given back
// when the DLL leaves the process. Linked as an object into each DLL we ship
// (kc_protocol.dll, kc_comm_tcp.dll) and the tests' stand-in communication
// modules, and into nothing else.
//
// The C++ runtime of the mingw-w64 posix thread model carries winpthreads,
// linked statically into each DLL. Each copy takes a TLS slot with TlsAlloc
// the first time a thread of the DLL asks for its thread record and never
// calls TlsFree: every load of the DLL cost the process a slot for good, and
// a process has 1088. A host that loads and frees the modules about a
// thousand times (a protoStart and protoStop loads and frees kc_comm_tcp.dll
// each time) then met abort() inside the runtime.
//
// The runtime reaches TlsAlloc through the import pointer of the module it
// is linked into. This file defines that pointer itself, so the linker takes
// it instead of kernel32's import library's: the call goes to kernel32 just
// the same, and the slot is noted. The slots are freed by the destructor of
// an object constructed before every other static object of the DLL, so it
// is the last C++ destructor to run when the DLL is detached: the DLL's own
// threads have ended by then (its modules join or leave them before the
// DLL's FreeLibrary), the other destructors, which might still ask for a
// thread record, have run, and the runtime's own detach callback only frees
// its pool of thread records without touching the slot. TlsFree clears the
// slot in every thread, so a host thread that kept a record of this load
// holds nothing a later load could take for its own when it is given the
// same slot again.
#if defined(_WIN32)

#include <windows.h>

namespace {

// winpthreads takes one slot; room for a few more should another part of the
// runtime (the thread_local destructor list) ever be linked in.
constexpr LONG kMostSlots = 8;
volatile LONG slotsTaken = 0;
DWORD slots[kMostSlots];

using TlsAllocCall = DWORD(WINAPI*)();

DWORD WINAPI notedTlsAlloc() {
    // Not kept in a static: a guarded static would call into the thread
    // runtime that is asking for its slot. A lookup costs little, and this
    // runs once or twice in a load.
    const auto real = reinterpret_cast<TlsAllocCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "TlsAlloc")));
    if (real == nullptr) return TLS_OUT_OF_INDEXES;
    const DWORD slot = real();
    if (slot != TLS_OUT_OF_INDEXES) {
        const LONG at = InterlockedIncrement(&slotsTaken) - 1;
        // Beyond the room the slot stays taken, as it did before.
        if (at < kMostSlots) slots[at] = slot;
    }
    return slot;
}

struct SlotsGivenBack {
    ~SlotsGivenBack() {
        const LONG taken = slotsTaken < kMostSlots ? slotsTaken : kMostSlots;
        for (LONG at = 0; at < taken; ++at) TlsFree(slots[at]);
        slotsTaken = 0;
    }
};

// The first static object constructed, so the last destroyed.
SlotsGivenBack slotsGivenBack __attribute__((init_priority(101)));

}  // namespace

// The import pointer the linker resolves TlsAlloc calls of this DLL to
// (named as kernel32's import library names it for each width).
#if defined(__i386__)
#define KC_TLS_ALLOC_IMPORT "__imp__TlsAlloc@0"
#else
#define KC_TLS_ALLOC_IMPORT "__imp_TlsAlloc"
#endif
extern "C" {
__attribute__((used)) TlsAllocCall kc_tls_alloc_import __asm__(KC_TLS_ALLOC_IMPORT) = notedTlsAlloc;
}

#endif  // _WIN32
