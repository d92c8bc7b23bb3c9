// Loads a communication module by path, resolves its entry points, and offers
// one guarded call per entry point. Every call into the module is made under
// the loader's one lock, so calls into one module never overlap, and no call
// is ever made into a module that has been released.
#pragma once

#include <atomic>
#include <cstdint>

#include "comm/comm_entry_points.h"
#include "common/fair_lock.h"
#include "kc/comm_module.h"
#include "platform/platform.h"

namespace kc::comm {

class CommLoader {
public:
    static constexpr std::size_t kPathCapacity = 1024;

    CommLoader();
    ~CommLoader();  // unloads a module that is still loaded
    CommLoader(const CommLoader&) = delete;
    CommLoader& operator=(const CommLoader&) = delete;

    // 0 loaded; 1 a module was loaded already (nothing done, nothing logged,
    // the path not compared); -1 the library failed to load; -2 a required
    // entry point is missing; -3 commCreate returned 0. Every failure is
    // logged and leaves nothing loaded.
    int loadModule(const char* path);
    // Closes and deletes the comm handle and releases the library; with
    // nothing loaded it only forgets the entry points. The path stays.
    void unloadModule();
    // May be asked from any thread at any time.
    bool isLoaded() const { return library_.load(std::memory_order_acquire) != nullptr; }

    // Guarded calls; with no module or no comm handle they call nothing and
    // return the default: -1, or 0 for commCheck (also when the module has
    // no commCheck), nothing for commClose.
    std::int32_t commOpen(std::uintptr_t openArgument);
    void commClose();
    std::int32_t commSend(const char* bytes, std::int32_t count);
    // A result larger than size is the module's fault and counts as -1.
    std::int32_t commReceive(char* buffer, std::int32_t size);
    std::int32_t commSetParameter(const char* name, const char* value);
    std::int32_t commCheck(std::int32_t mode);

    // The path last given to loadModule (cut to kPathCapacity characters).
    const char* path() const { return path_; }

private:
    void unloadLocked();
    void forgetEntryPoints();

    char path_[kPathCapacity + 1] = {};
    // Set only under lock_, but read without it by the early "already
    // loaded" test and by isLoaded.
    std::atomic<void*> library_{nullptr};
    // First come, first served: a host thread's commCheck waits for at most
    // the call in progress and those queued before it, however often the
    // protocol thread calls commReceive.
    mutable FairLock lock_;
    CommHandle handle_ = 0;
    CommEntryPoints entries_;
};

}  // namespace kc::comm
