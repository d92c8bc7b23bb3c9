// What a DLL's own thread runtime keeps of a host thread, given back while
// the DLL is still there. Linked as an object into each DLL we ship
// (kc_protocol.dll, kc_comm_tcp.dll) and the tests' stand-in communication
// modules, and into nothing else.
//
// winpthreads, the thread runtime linked statically into each DLL, makes a
// record of a thread that is not its own the first time the thread waits in
// it (a condition, a join, a once), with a duplicate of the thread's handle
// and an event. It gives the record back when the thread ends while the DLL
// is loaded; a host thread that outlives the DLL's unload keeps both handles
// for good, one pair for every load. The module's locks, waits and joined
// threads are the platform's (platform.h), which never call into it.
//
// What is left is the runtime's once behind the lock of C++ function-local
// statics: the first such static the DLL initialises runs it, on whichever
// thread gets there first, most often a host thread in its first call. So
// the first one is initialised here, while the DLL is loaded, and the
// loading thread's record is given back at once through the runtime's own
// callback for a thread's end (the one the system calls when a thread
// ends), which closes both handles. The same is done for the thread that
// unloads the DLL, for whatever it may have left since.
#if defined(_WIN32)

#include <windows.h>

// The runtime's callback for a thread's end (its TLS callback) and this
// DLL's own address, which the callback is handed as the system does.
extern "C" const PIMAGE_TLS_CALLBACK __xl_f;
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

void giveBackThisThreadsRecord() {
    if (__xl_f != nullptr) __xl_f(&__ImageBase, DLL_THREAD_DETACH, nullptr);
}

DWORD loadingThread() { return GetCurrentThreadId(); }

struct RecordsGivenBack {
    RecordsGivenBack() {
        // Initialised at run time, so its guard takes the statics' lock and
        // with it the runtime's once.
        static volatile DWORD firstStatic = loadingThread();
        (void)firstStatic;
        giveBackThisThreadsRecord();
    }
    ~RecordsGivenBack() { giveBackThisThreadsRecord(); }
};

// Right after the thread-local slots' object (101), so constructed before
// any other static object and destroyed after all of them, while the
// runtime's slot is still there.
RecordsGivenBack recordsGivenBack __attribute__((init_priority(102)));

}  // namespace

#endif  // _WIN32
