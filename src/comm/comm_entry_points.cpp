/*
 * Fills a table of function pointers from a library's exported names, reporting success only when
 * every required name was found.
 */
#include "comm/comm_entry_points.h"

#include "platform/platform.h"

namespace kc::comm {

namespace {

// An exported function by name, as the entry point type the caller wants.
template <typename Fn>
bool resolve(void* library, const char* name, Fn& entry) {
    entry = reinterpret_cast<Fn>(platform::findSymbol(library, name));
    return entry != nullptr;
}

}  // namespace

bool resolveCommEntryPoints(void* library, CommEntryPoints& e) {
    // Clears pointers left from an earlier library, since the chain below can stop early and leave
    // later entries untouched.
    e = CommEntryPoints{};
    bool complete = resolve(library, "commCreate", e.create) &&
                    resolve(library, "commDelete", e.destroy) &&
                    resolve(library, "commOpen", e.open) &&
                    resolve(library, "commClose", e.close) &&
                    resolve(library, "commSetParameter", e.setParameter) &&
                    resolve(library, "commSend", e.send) &&
                    resolve(library, "commReceive", e.receive);
    // The result is dropped: without commCheck the pointer stays null and the table still counts
    // as complete.
    if (complete) resolve(library, "commCheck", e.check);
    return complete;
}

}  // namespace kc::comm
