/*
 * Carries a communication module from load to release and forwards calls to it. Loading stores the
 * library, resolves its entry points and creates a handle, in that order; a failure at one of
 * these steps goes through unloadLocked, which undoes what was reached. The forwarding calls test
 * their entry point and the handle under the same lock, so they see a module either fully set up
 * or gone.
 */
#include "comm/comm_loader.h"

#include "log/event_log.h"
#include "log/messages.h"
#include "common/text.h"

namespace kc::comm {

CommLoader::CommLoader() = default;

CommLoader::~CommLoader() { unloadModule(); }

int CommLoader::loadModule(const char* path) {
    if (isLoaded()) return 1;

    log::EventLog channel;
    channel.setIdentity(text::kCommLoaderChannelName, path);

    FairLock::Guard guard(lock_);
    // Two loads racing past the early test: the later one finds the module
    // of the earlier one here and leaves it alone.
    if (isLoaded()) return 1;

    // Kept before the load is tried, because unloadLocked later names the module in the log by
    // path_. The load itself gets the uncut path.
    text::copyCut(path_, path, kPathCapacity);
    void* library = platform::loadLibrary(path);
    if (library == nullptr) {
        channel.writeEntry(log::LogError, text::kDllLoadFailed);
        unloadLocked();
        return -1;
    }
    // Stored before the entry points are resolved, because unloadLocked frees only what library_
    // holds. So isLoaded can already be true while guarded calls still wait for lock_.
    library_.store(library, std::memory_order_release);

    if (!resolveCommEntryPoints(library, entries_)) {
        channel.writeEntry(log::LogError, text::kDllLoadFailed, text::kDllInvalid);
        unloadLocked();
        return -2;
    }

    handle_ = entries_.create();
    if (handle_ == 0) {
        channel.writeEntry(log::LogError, text::kDllLoadFailed, text::kDllNoMemory);
        unloadLocked();
        return -3;
    }
    channel.writeEntry(log::LogInfo, text::kDllLoaded);
    return 0;
}

void CommLoader::unloadModule() {
    FairLock::Guard guard(lock_);
    unloadLocked();
}

// The caller must hold lock_. FairLock is not reentrant, so taking it again here would make
// loadModule's failure paths wait for themselves for ever.
void CommLoader::unloadLocked() {
    void* library = library_.load(std::memory_order_relaxed);
    if (library != nullptr) {
        log::EventLog channel;
        channel.setIdentity(text::kCommLoaderChannelName, path_);
        channel.writeEntry(log::LogInfo, text::kDllReleased);
        if (entries_.close != nullptr && handle_ != 0) entries_.close(handle_);
        if (entries_.destroy != nullptr) entries_.destroy(handle_);
        // Forget the module before it goes, so nothing can reach it after.
        forgetEntryPoints();
        library_.store(nullptr, std::memory_order_release);
        platform::freeLibrary(library);
        return;
    }
    forgetEntryPoints();
}

void CommLoader::forgetEntryPoints() {
    handle_ = 0;
    entries_ = CommEntryPoints{};
}

std::int32_t CommLoader::commOpen(std::uintptr_t openArgument) {
    // Held until the module returns, so a slow open also delays an unload.
    FairLock::Guard guard(lock_);
    if (entries_.open == nullptr || handle_ == 0) return -1;
    return entries_.open(handle_, openArgument);
}

void CommLoader::commClose() {
    FairLock::Guard guard(lock_);
    if (entries_.close == nullptr || handle_ == 0) return;
    entries_.close(handle_);
}

std::int32_t CommLoader::commSend(const char* bytes, std::int32_t count) {
    FairLock::Guard guard(lock_);
    if (entries_.send == nullptr || handle_ == 0) return -1;
    return entries_.send(handle_, bytes, count);
}

std::int32_t CommLoader::commReceive(char* buffer, std::int32_t size) {
    FairLock::Guard guard(lock_);
    if (entries_.receive == nullptr || handle_ == 0) return -1;
    std::int32_t result = entries_.receive(handle_, buffer, size);
    // More than the buffer holds cannot be true; the caller would read
    // beyond its buffer if it believed it.
    if (result > size) return -1;
    // With size 256, a result of 256 passes and 300 became -1 above; zero and negative results
    // pass unchanged.
    return result;
}

std::int32_t CommLoader::commSetParameter(const char* name, const char* value) {
    FairLock::Guard guard(lock_);
    if (entries_.setParameter == nullptr || handle_ == 0) return -1;
    return entries_.setParameter(handle_, name, value);
}

std::int32_t CommLoader::commCheck(std::int32_t mode) {
    FairLock::Guard guard(lock_);
    // The one entry point that can be null while the handle is valid.
    if (entries_.check == nullptr || handle_ == 0) return 0;
    return entries_.check(handle_, mode);
}

}  // namespace kc::comm
