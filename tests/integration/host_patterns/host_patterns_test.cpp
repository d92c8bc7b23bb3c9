// The call patterns real hotel programs use, driven by a host that loads
// kc_protocol at run time and holds no Winsock of its own (as the hosts that
// met a crash after a restart), against kc_simulator in a process of its
// own: a timer thread polling protoIsConnected and protoIsRunning
// throughout, protoStart and protoStop from threads other than the poller's,
// the module unloaded and loaded again between runs, several instances at
// once, the stop made by the thread that handles the window's close, and
// every call made by host threads that live through all the rounds.
// Each case runs several rounds in one process. Checked: no crash, every
// start succeeds, every poll made while the link is up (requests of this
// round served, no stop asked yet) says connected and running, the instance
// says not running after its stop, and the host's rules are kept; on
// Windows, that rounds give back the thread-local slots and the handles
// they took.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "child_process.h"
#include "hostkit/ledger_database.h"
#include "hostkit/protocol_module.h"
#include "hostkit/request_ledger.h"
#include "key_request_builder.h"
#include "platform/platform.h"
#include "test_folder.h"
#include "test_paths.h"

namespace kc::test {
namespace {

namespace fs = std::filesystem;
using hostkit::Id64;

constexpr Id64 kProtocolId{1, 0};
constexpr int kRequestsPerRound = 2;
constexpr int kPollPauseMs = 2;
// Long enough for a link start under Wine on a busy machine.
constexpr int kServeLimitMs = 30000;
// Polls made while the link is up, in each round.
constexpr int kUpPollsWanted = 20;

// Whether ws2_32.dll is in the process. At the start it must not be: a host
// that holds Winsock itself keeps it alive across the module's unloads,
// and the fault this suite looks for hides. Once the TCP module has started
// Winsock, it must stay.
bool processHoldsWinsock() {
#if defined(_WIN32)
    return GetModuleHandleA("ws2_32.dll") != nullptr;
#else
    return false;
#endif
}

// How many thread-local storage slots the process has free: taken until
// none is left, then all given back. A module that takes a slot at each
// load and keeps it after its unload shows as one fewer per load.
int freeThreadLocalSlots() {
#if defined(_WIN32)
    std::vector<DWORD> taken;
    for (DWORD slot = TlsAlloc(); slot != TLS_OUT_OF_INDEXES; slot = TlsAlloc()) taken.push_back(slot);
    for (DWORD slot : taken) TlsFree(slot);
    return static_cast<int>(taken.size());
#else
    return 0;
#endif
}

// How many handles the process holds, found by asking the system about
// every handle value below a top far above any this process reaches (Wine
// answers GetProcessHandleCount with 0). A module that leaves a handle in
// the process at each load shows as one more per load.
long processHandles() {
#if defined(_WIN32)
    constexpr std::uintptr_t kTop = 1u << 18;
    long open = 0;
    for (std::uintptr_t value = 4; value < kTop; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0) ++open;
    }
    return open;
#else
    return 0;
#endif
}

constexpr bool onWindows() {
#if defined(_WIN32)
    return true;
#else
    return false;
#endif
}

// One hotel: an instance with its database and the requests it offers.
struct Hotel {
    explicit Hotel(int number, int port)
        : database(ledger, 1, Id64{static_cast<std::uint32_t>(number), 1}) {
        database.expectProtocolId(kProtocolId);
        database.setOfferAgain(false);
        database.addParameter("COMM DLL", libraryPath("kc_comm_tcp"));
        database.addParameter("TCP/IP SERVER", "127.0.0.1");
        database.addParameter("TCP/IP PORT", std::to_string(port));
        database.addParameter("TIMEOUT", "3");
        database.addParameter("TIMEOUT KR", "3");
        database.addParameter("FREQ", "0");
    }

    hostkit::RequestLedger ledger;
    hostkit::LedgerDatabase database;
    std::vector<HostRequest> requests;
    ProtocolInstance* instance = nullptr;
    // Odd while the link is up and no stop is asked: polls then must say
    // connected.
    std::atomic<int> epoch{0};
    std::atomic<long> upPolls{0};
    std::atomic<long> notConnected{0};
    std::atomic<long> notRunning{0};
};

// The protocol module as the host holds it, with the hotels' instances. The
// poller holds lock while it calls an instance, the main thread while it
// creates or deletes instances and loads or frees the module; starts and
// stops run beside the polls.
struct LoadedModule {
    std::mutex lock;
    std::unique_ptr<hostkit::ProtocolModule> module;
    const hostkit::ProtocolExports* exports() const {
        return module ? &module->exports() : nullptr;
    }
};

// A timer thread: polls every hotel's instance until told to end; the same
// thread throughout, also across unloads of the module.
class Poller {
public:
    Poller(LoadedModule& loaded, std::vector<std::unique_ptr<Hotel>>& hotels)
        : loaded_(loaded), hotels_(hotels), thread_([this] { run(); }) {}
    ~Poller() {
        quit_ = true;
        thread_.join();
    }
    long polls() const { return polls_; }

private:
    void run() {
        while (!quit_) {
            {
                std::lock_guard<std::mutex> guard(loaded_.lock);
                const hostkit::ProtocolExports* e = loaded_.exports();
                for (auto& hotel : hotels_) {
                    if (e == nullptr || hotel->instance == nullptr) continue;
                    const int before = hotel->epoch.load();
                    const int connected = e->protoIsConnected(hotel->instance);
                    const int running = e->protoIsRunning(hotel->instance);
                    const bool up = before % 2 == 1 && hotel->epoch.load() == before;
                    ++polls_;
                    if (!up) continue;
                    ++hotel->upPolls;
                    if (connected != 1) ++hotel->notConnected;
                    if (running != 1) ++hotel->notRunning;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollPauseMs));
        }
    }

    LoadedModule& loaded_;
    std::vector<std::unique_ptr<Hotel>>& hotels_;
    std::atomic<bool> quit_{false};
    std::atomic<long> polls_{0};
    std::thread thread_;
};

// The thread that owns the host's main window: the stop comes from its
// close handler. On Windows a real window with a message loop; elsewhere a
// thread that waits for the close.
class WindowThread {
public:
    explicit WindowThread(std::function<void()> onClose) : onClose_(std::move(onClose)) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock<std::mutex> guard(mutex_);
        ready_.wait(guard, [this] { return started_; });
    }
    ~WindowThread() { close(); }

    // Like the user's click on the window's close box; returns once the
    // handler has run and the thread has ended.
    void close() {
        if (!thread_.joinable()) return;
#if defined(_WIN32)
        if (window_ != nullptr) PostMessageA(window_, WM_CLOSE, 0, 0);
        else PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
#else
        {
            std::lock_guard<std::mutex> guard(mutex_);
            closing_ = true;
        }
        ready_.notify_all();
#endif
        thread_.join();
    }
    bool hadWindow() const { return hadWindow_; }

private:
#if defined(_WIN32)
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<WindowThread*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (message == WM_CLOSE && self != nullptr) {
            self->onClose_();
            DestroyWindow(window);
            return 0;
        }
        if (message == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcA(window, message, w, l);
    }

    void run() {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "kc_host_patterns_window";
        RegisterClassA(&windowClass);
        window_ = CreateWindowA(windowClass.lpszClassName, "Front desk", WS_OVERLAPPEDWINDOW, 0, 0,
                                200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
        // Without a display (Wine run headless) a message-only window still
        // has the same message loop and close handler.
        if (window_ == nullptr) {
            window_ = CreateWindowA(windowClass.lpszClassName, "Front desk", 0, 0, 0, 0, 0,
                                    HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
        }
        hadWindow_ = window_ != nullptr;
        if (window_ != nullptr) SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        threadId_ = GetCurrentThreadId();
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists now
        {
            std::lock_guard<std::mutex> guard(mutex_);
            started_ = true;
        }
        ready_.notify_all();
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        // Without a window (no display), the quit message stands for the
        // close: the handler still runs on this thread.
        if (!hadWindow_) onClose_();
    }
    HWND window_ = nullptr;
    DWORD threadId_ = 0;
#else
    void run() {
        std::unique_lock<std::mutex> guard(mutex_);
        started_ = true;
        ready_.notify_all();
        ready_.wait(guard, [this] { return closing_; });
        guard.unlock();
        onClose_();
    }
    bool closing_ = false;
#endif
    std::function<void()> onClose_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    bool hadWindow_ = false;
    std::thread thread_;
};

// A thread of the host's that lives through every round and runs what it is
// given, as a host's main window or timer thread does: it outlives each
// unload of the module, so whatever a load left with it stays.
class HostThread {
public:
    HostThread() : thread_([this] { run(); }) {}
    ~HostThread() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Runs job on this thread; returns when it is done.
    void call(const std::function<void()>& job) {
        std::unique_lock<std::mutex> guard(mutex_);
        job_ = &job;
        changed_.notify_all();
        changed_.wait(guard, [this] { return job_ == nullptr; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> guard(mutex_);
        for (;;) {
            changed_.wait(guard, [this] { return quit_ || job_ != nullptr; });
            if (job_ == nullptr) return;
            guard.unlock();
            (*job_)();
            guard.lock();
            job_ = nullptr;
            changed_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<void()>* job_ = nullptr;
    bool quit_ = false;
    std::thread thread_;
};

// Where a run's protoStart and protoStop are called: each from a new thread
// of its own, or on host threads that live on.
struct RunThreads {
    HostThread* starter = nullptr;
    HostThread* stopper = nullptr;
};

void callOn(HostThread* thread, const std::function<void()>& job) {
    if (thread != nullptr) thread->call(job);
    else std::thread(job).join();
}

struct Pattern {
    int rounds = 5;
    int instances = 1;
    bool reloadBetweenRuns = false;
    bool stopFromWindowClose = false;
};

class HostPatterns : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(programPath("kc_simulator")) || !fs::exists(libraryPath("kc_comm_tcp"))) {
            GTEST_SKIP() << "kc_simulator or kc_comm_tcp not built";
        }
        // The point of the suite: a host without Winsock of its own.
        ASSERT_FALSE(processHoldsWinsock());
        folder_.emplace("host_patterns");
        work_ = folder_->path();
        port_ = startSimulator();
        ASSERT_GT(port_, 0) << readWholeFile((work_ / "simulator.out").string());
    }

    void TearDown() override { simulator_.stop(); }

    int startSimulator() {
        const std::string portFile = (work_ / "simulator.port").string();
        const std::vector<std::string> args = {"--host", "127.0.0.1", "--port", "0", "--port-file",
                                               portFile, "--quiet", "--duration-s", "600"};
        if (!simulator_.start(programPath("kc_simulator"), args, (work_ / "simulator.out").string())) {
            return 0;
        }
        return waitForPortFile(portFile, simulator_);
    }

    void load() {
        auto module = std::make_unique<hostkit::ProtocolModule>();
        ASSERT_TRUE(module->load(libraryPath("kc_protocol"))) << module->error();
        std::lock_guard<std::mutex> guard(loaded_.lock);
        loaded_.module = std::move(module);
        for (auto& hotel : hotels_) {
            hotel->instance = loaded_.exports()->protoCreate();
            ASSERT_NE(hotel->instance, nullptr);
            ASSERT_EQ(loaded_.exports()->protoAddDatabase(hotel->instance, hotel->database.record(),
                                                          hotel->database.id().low,
                                                          hotel->database.id().high),
                      0);
        }
    }

    // protoDelete of every instance, then FreeLibrary, and the wait until
    // the module has left the process, as the guide tells a host to.
    void unload() {
        {
            std::lock_guard<std::mutex> guard(loaded_.lock);
            for (auto& hotel : hotels_) {
                if (hotel->instance != nullptr) loaded_.exports()->protoDelete(hotel->instance);
                hotel->instance = nullptr;
            }
            loaded_.module.reset();
        }
#if defined(_WIN32)
        for (int waited = 0; GetModuleHandleA("kc_protocol.dll") != nullptr; waited += 10) {
            ASSERT_LT(waited, 10000) << "kc_protocol.dll still loaded after its FreeLibrary";
            platform::sleepMs(10);
        }
#endif
    }

    // One run of one hotel: started from a thread of its own, requests
    // served, polls made while the link is up, then stopped from another
    // thread (or from the window's close handler); or started and stopped
    // on the host threads given.
    void runOnce(Hotel& hotel, int round, bool stopFromWindowClose, RunThreads threads = {}) {
        const hostkit::ProtocolExports* e = loaded_.exports();
        int started = -1;
        callOn(threads.starter,
               [&] { started = e->protoStart(hotel.instance, kProtocolId.low, kProtocolId.high, 0); });
        ASSERT_EQ(started, 0) << "round " << round;

        const std::int64_t served = hotel.ledger.finishedCount();
        for (int i = 0; i < kRequestsPerRound; ++i) {
            hotel.requests.push_back(RequestBuilder("KRN").room(std::to_string(100 + round)).keys("1").build());
            hotel.database.queue(hotel.requests.back().request());
        }
        for (int waited = 0; hotel.ledger.finishedCount() < served + kRequestsPerRound; waited += 10) {
            ASSERT_LT(waited, kServeLimitMs) << "round " << round << ": requests not served";
            platform::sleepMs(10);
        }

        // The link is up: every poll from now until the stop must say so.
        const long upBefore = hotel.upPolls;
        hotel.epoch.fetch_add(1);
        for (int waited = 0; hotel.upPolls - upBefore < kUpPollsWanted; waited += 5) {
            ASSERT_LT(waited, 10000) << "round " << round << ": the poller made no polls";
            platform::sleepMs(5);
        }
        hotel.epoch.fetch_add(1);

        auto stop = [&] { e->protoStop(hotel.instance); };
        if (stopFromWindowClose) {
            WindowThread window(stop);
            window.close();
            if (onWindows() && !window.hadWindow() && round == 1) {
                std::printf("note: no window could be made (no display); the close came as the "
                            "window thread's quit message\n");
            }
        } else {
            callOn(threads.stopper, stop);
        }
        EXPECT_EQ(e->protoIsRunning(hotel.instance), 0) << "round " << round;
        // The TCP module is gone with the stop; the networking it started
        // stays for the threads that used it.
        EXPECT_TRUE(processHoldsWinsock() || !onWindows()) << "round " << round;
    }

    void runPattern(const Pattern& pattern) {
        for (int i = 0; i < pattern.instances; ++i) {
            hotels_.push_back(std::make_unique<Hotel>(i + 1, port_));
        }
        ASSERT_NO_FATAL_FAILURE(load());
        {
            Poller poller(loaded_, hotels_);
            for (int round = 1; round <= pattern.rounds; ++round) {
                std::vector<std::thread> runs;
                for (auto& hotel : hotels_) {
                    Hotel* h = hotel.get();
                    runs.emplace_back([=] { runOnce(*h, round, pattern.stopFromWindowClose); });
                }
                for (std::thread& run : runs) run.join();
                if (::testing::Test::HasFailure()) break;
                if (pattern.reloadBetweenRuns && round < pattern.rounds) {
                    ASSERT_NO_FATAL_FAILURE(unload());
                    ASSERT_NO_FATAL_FAILURE(load());
                }
            }
            EXPECT_GT(poller.polls(), 0);
        }
        ASSERT_NO_FATAL_FAILURE(unload());
        EXPECT_TRUE(processHoldsWinsock() || !onWindows()) << "after the last FreeLibrary";
        for (auto& hotel : hotels_) {
            EXPECT_EQ(hotel->notConnected, 0) << "of " << hotel->upPolls << " polls while the link was up";
            EXPECT_EQ(hotel->notRunning, 0) << "of " << hotel->upPolls << " polls while the link was up";
            for (const std::string& problem : hotel->ledger.check(false)) ADD_FAILURE() << problem;
        }
    }

    std::optional<TestFolder> folder_;  // of the test's own, kept when it failed
    fs::path work_;
    int port_ = 0;
    BackgroundProcess simulator_;
    LoadedModule loaded_;
    std::vector<std::unique_ptr<Hotel>> hotels_;
};

TEST_F(HostPatterns, StartAndStopFromOtherThreadsWhileATimerPolls) {
    runPattern(Pattern{6, 1, false, false});
}

TEST_F(HostPatterns, FreeLibraryAndLoadLibraryBetweenRunsWhileATimerPolls) {
    runPattern(Pattern{6, 1, true, false});
}

TEST_F(HostPatterns, SeveralInstancesStartAndStopAtOnce) {
    runPattern(Pattern{5, 3, false, false});
}

TEST_F(HostPatterns, SeveralInstancesAcrossReloads) {
    runPattern(Pattern{5, 3, true, false});
}

TEST_F(HostPatterns, StopFromTheWindowCloseHandler) {
    runPattern(Pattern{5, 1, true, true});
}

// Windows has 1088 slots for a process: a host that reconnects on errors
// starts and stops the protocol that often in a day or a week. The first
// round starts Winsock, which stays with what it takes; every round after
// it must give back what it took. A timer thread polls throughout, as in the
// other cases.
TEST_F(HostPatterns, LoadStartStopUnloadRoundsGiveBackEveryThreadLocalSlot) {
    if (!onWindows()) GTEST_SKIP() << "thread-local storage slots are counted on Windows only";
    constexpr int kRounds = 4;
    hotels_.push_back(std::make_unique<Hotel>(1, port_));
    Poller poller(loaded_, hotels_);
    auto round = [&](int number) {
        ASSERT_NO_FATAL_FAILURE(load());
        ASSERT_NO_FATAL_FAILURE(runOnce(*hotels_.front(), number, false));
        ASSERT_NO_FATAL_FAILURE(unload());
    };
    ASSERT_NO_FATAL_FAILURE(round(1));
    const int freeBefore = freeThreadLocalSlots();
    ASSERT_GT(freeBefore, 0);
    for (int number = 2; number <= kRounds + 1; ++number) ASSERT_NO_FATAL_FAILURE(round(number));
    const int freeAfter = freeThreadLocalSlots();
    EXPECT_EQ(freeAfter, freeBefore) << (freeBefore - freeAfter) << " slots lost in " << kRounds
                                     << " rounds of LoadLibrary, protoStart, protoStop, FreeLibrary";
    for (const std::string& problem : hotels_.front()->ledger.check(false)) ADD_FAILURE() << problem;
}

// A host that reopens its keycard connection many times a day runs for
// years: whatever a round leaves in the process grows without bound. Here
// the module is loaded, its instance created and deleted and the module
// unloaded by threads of the host that live on, protoStart and protoStop
// come from two others that live on too, each round on a different one,
// and a timer thread polls throughout. The first round starts Winsock,
// which keeps what it takes; the rounds after it must give back every
// handle they took.
TEST_F(HostPatterns, LoadStartStopUnloadRoundsOnLivingHostThreadsGiveBackEveryHandle) {
    if (!onWindows()) GTEST_SKIP() << "the process's handles are counted on Windows only";
    constexpr int kRounds = 12;
    // Room for handles the system opens and closes on its own time: far
    // less than one a round.
    constexpr long kNoise = 4;
    hotels_.push_back(std::make_unique<Hotel>(1, port_));
    HostThread hostThreads[3];
    Poller poller(loaded_, hotels_);
    auto round = [&](int number) {
        HostThread& owner = hostThreads[number % 3];
        const RunThreads runThreads{&hostThreads[(number + 1) % 3], &hostThreads[(number + 2) % 3]};
        owner.call([&] { ASSERT_NO_FATAL_FAILURE(load()); });
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NO_FATAL_FAILURE(runOnce(*hotels_.front(), number, false, runThreads));
        owner.call([&] { ASSERT_NO_FATAL_FAILURE(unload()); });
        ASSERT_FALSE(HasFatalFailure());
    };
    // Each host thread has loaded, started and stopped once before the count.
    for (int number = 1; number <= 3; ++number) ASSERT_NO_FATAL_FAILURE(round(number));
    const long before = processHandles();
    ASSERT_GT(before, 0) << "the process's handle count cannot be read";
    for (int number = 4; number < 4 + kRounds; ++number) ASSERT_NO_FATAL_FAILURE(round(number));
    const long after = processHandles();
    std::printf("note: %ld handles after the first rounds, %ld after %d more\n", before, after, kRounds);
    EXPECT_LE(after - before, kNoise) << (after - before) << " handles more after " << kRounds
                                      << " rounds of LoadLibrary, protoCreate, protoStart, protoStop, "
                                         "protoDelete, FreeLibrary (" << before << " before, "
                                      << after << " after)";
    for (const std::string& problem : hotels_.front()->ledger.check(false)) ADD_FAILURE() << problem;
}

}  // namespace
}  // namespace kc::test
