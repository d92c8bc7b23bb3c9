#include "comm/comm_loader.h"

#include "log/event_log.h"
#include "log/messages.h"
#include "common/text.h"

namespace kc::comm {

namespace {

// An exported function by name, as the entry point type the caller wants.
template <typename Fn>
bool resolve(void* library, const char* name, Fn& entry) {
    entry = reinterpret_cast<Fn>(platform::findSymbol(library, name));
    return entry != nullptr;
}

}  // namespace

CommLoader::CommLoader() = default;

CommLoader::~CommLoader() { unloadModule(); }

int CommLoader::loadModule(const char* path) {
    if (isLoaded()) return 1;

    log::EventLog channel;
    channel.setIdentity(text::kCommLoaderChannelName, path);

    platform::LockGuard guard(lock_);
    // Two loads racing past the early test: the later one finds the module
    // of the earlier one here and leaves it alone.
    if (isLoaded()) return 1;

    text::copyCut(path_, path, kPathCapacity);
    void* library = platform::loadLibrary(path);
    if (library == nullptr) {
        channel.writeEntry(log::LogError, text::kDllLoadFailed);
        unloadLocked();
        return -1;
    }
    library_.store(library, std::memory_order_release);

    // In this order, stopping at the first one missing.
    bool complete = resolve(library, "commCreate", create_) &&
                    resolve(library, "commDelete", delete_) &&
                    resolve(library, "commOpen", open_) &&
                    resolve(library, "commClose", close_) &&
                    resolve(library, "commSetParameter", setParameter_) &&
                    resolve(library, "commSend", send_) &&
                    resolve(library, "commReceive", receive_);
    if (!complete) {
        channel.writeEntry(log::LogError, text::kDllLoadFailed, text::kDllInvalid);
        unloadLocked();
        return -2;
    }
    resolve(library, "commCheck", check_);  // optional

    handle_ = create_();
    if (handle_ == 0) {
        channel.writeEntry(log::LogError, text::kDllLoadFailed, text::kDllNoMemory);
        unloadLocked();
        return -3;
    }
    channel.writeEntry(log::LogInfo, text::kDllLoaded);
    return 0;
}

void CommLoader::unloadModule() {
    platform::LockGuard guard(lock_);
    unloadLocked();
}

void CommLoader::unloadLocked() {
    void* library = library_.load(std::memory_order_relaxed);
    if (library != nullptr) {
        log::EventLog channel;
        channel.setIdentity(text::kCommLoaderChannelName, path_);
        channel.writeEntry(log::LogInfo, text::kDllReleased);
        if (close_ != nullptr && handle_ != 0) close_(handle_);
        if (delete_ != nullptr) delete_(handle_);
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
    create_ = nullptr;
    delete_ = nullptr;
    open_ = nullptr;
    close_ = nullptr;
    send_ = nullptr;
    receive_ = nullptr;
    setParameter_ = nullptr;
    check_ = nullptr;
}

std::int32_t CommLoader::commOpen(std::uintptr_t openArgument) {
    platform::LockGuard guard(lock_);
    if (open_ == nullptr || handle_ == 0) return -1;
    return open_(handle_, openArgument);
}

void CommLoader::commClose() {
    platform::LockGuard guard(lock_);
    if (close_ == nullptr || handle_ == 0) return;
    close_(handle_);
}

std::int32_t CommLoader::commSend(const char* bytes, std::int32_t count) {
    platform::LockGuard guard(lock_);
    if (send_ == nullptr || handle_ == 0) return -1;
    return send_(handle_, bytes, count);
}

std::int32_t CommLoader::commReceive(char* buffer, std::int32_t size) {
    platform::LockGuard guard(lock_);
    if (receive_ == nullptr || handle_ == 0) return -1;
    std::int32_t result = receive_(handle_, buffer, size);
    // More than the buffer holds cannot be true; the caller would read
    // beyond its buffer if it believed it.
    if (result > size) return -1;
    return result;
}

std::int32_t CommLoader::commSetParameter(const char* name, const char* value) {
    platform::LockGuard guard(lock_);
    if (setParameter_ == nullptr || handle_ == 0) return -1;
    return setParameter_(handle_, name, value);
}

std::int32_t CommLoader::commCheck(std::int32_t mode) {
    platform::LockGuard guard(lock_);
    if (check_ == nullptr || handle_ == 0) return 0;
    return check_(handle_, mode);
}

}  // namespace kc::comm
