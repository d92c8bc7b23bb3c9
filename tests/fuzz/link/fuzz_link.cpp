// The whole link on one thread: arbitrary bytes, cut into arbitrary
// deliveries of the scriptable communication module, go through link
// initialisation and through the answer loop of request dispatch with key
// requests being served, and a tracking host checks after every input what
// a host relies on (request_ledger.h): every request released exactly once
// and last, nothing called for it after its release, a KRN, KRD or KRO
// never both completed and failed, a KD error failed and then completed, a
// give-up only after retry + 1 sends, completeRequest only with the
// module's copy of that request. Every send is also checked to be one
// framed record, and every KR or KD send to be told to the host.
//
// Time is simulated: the module's sleeps advance a clock of its own, so its
// time limits pass without waiting.
//
// Input: two setting bytes, then items. Byte 0: bits 0-2 the type of the
// first request (KRN, KRD, KRO, KD, krn, kd, KRX, KR), bits 3-4 RETRY (-1,
// 0, 1, 3), bit 5 run link initialisation first, bit 6 linkConfirmed at the
// start, bit 7 the database answers 0 to its first checkDatabase. Byte 1:
// bits 0-2 the number of dispatch turns less one, bits 3-4 the number of
// requests less one (the others KRN and KD), bits 5-6 TIMEOUT KR and
// TIMEOUT (-1, 0, 1, 2 s), bit 7 FREQ 15 instead of 0. Item: a length byte
// L and L bytes delivered by one commReceive; L = 0 a receive that brings
// nothing, 0xFD a count beyond the buffer, 0xFE a receive error, 0xFF a
// negative count. After the items every receive fails.
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "comm/comm_loader.h"
#include "engine/dispatch.h"
#include "engine_context.h"
#include "engine/thread_state.h"
#include "key_request_builder.h"
#include "link/link_control.h"
#include "link/receive_buffer.h"
#include "log/event_log.h"
#include "platform/platform.h"
#include "common/state_flag.h"
#include "common/text.h"
#include "hostkit/request_ledger.h"
#include "simulated_time.h"
#include "script_comm_client.h"
#include "hostkit/ledger_database.h"

namespace {

void require(bool condition, const std::string& what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what.c_str());
    std::abort();
}

kc::platform::LocalTime fixedTime() { return {2025, 3, 14, 9, 26, 53}; }

// Log files that take every entry and keep nothing.
int discardOpen(const char*, bool) { return 1000; }
int discardWrite(int, const void*, unsigned count) { return static_cast<int>(count); }
std::int64_t discardSeek(int) { return 0; }
int discardClose(int) { return 0; }

constexpr const char* kTypes[] = {"KRN", "KRD", "KRO", "KD", "krn", "kd", "KRX", "KR"};
constexpr int kRetries[] = {-1, 0, 1, 3};
constexpr int kTimeouts[] = {-1, 0, 1, 2};
constexpr int kMostRequests = 4;
// Receives that fail after the items: more than the reads of one input.
constexpr int kClosingErrors = 64;

struct Rig {
    kc::test::ScriptCommClient client;
    kc::comm::CommLoader loader;
    kc::log::EventLog log{"/nonexistent-kc-fuzz/host.exe"};
    kc::StateFlag stopRequested;
    kc::StateFlag threadStopped;
    std::atomic<std::uintptr_t> openArgument{0};
    kc::hostkit::RequestLedger ledger;
    kc::hostkit::LedgerDatabase database{ledger, 0, kc::host::Id64{100, 0}};
    std::vector<kc::test::HostRequest> requests;
    // Sleeps advance it, the module's clock reads it.
    kc::test::SimulatedTime time;

    Rig() {
        require(client.loaded(), "the scriptable module loads");
        require(loader.loadModule(client.path().c_str()) == 0, "the loader takes it");
        kc::platform::SystemCalls calls = kc::platform::systemCalls();
        calls.files.openExclusive = discardOpen;
        calls.files.write = discardWrite;
        calls.files.seekEnd = discardSeek;
        calls.files.close = discardClose;
        calls.localTime = &fixedTime;
        kc::platform::setSystemCalls(calls);
        database.setOfferAgain(false);
        for (int i = 0; i < kMostRequests; ++i) {
            requests.push_back(kc::test::RequestBuilder("KRN")
                                   .room(std::to_string(101 + i))
                                   .keys("2")
                                   .arrival(2025, 3, 14)
                                   .departure(2025, 3, 16, 11, 0)
                                   .options({{1, true}, {3, true}})
                                   .build());
        }
    }
};

char lower(char c) { return static_cast<char>(kc::text::foldAscii(static_cast<unsigned char>(c))); }

// A KR or KD record (the request type as the host wrote it, any letter case).
bool isKeyRecord(const std::string& sent) {
    if (sent.size() < 4 || lower(sent[1]) != 'k') return false;
    return lower(sent[2]) == 'r' || (lower(sent[2]) == 'd' && sent[3] == '|');
}

// With KC_FUZZ_TRACE set: what one input did, for looking into a finding.
void trace(const Rig& rig) {
    for (const std::string& sent : rig.client.sends()) std::fprintf(stderr, "sent %s\n", sent.c_str());
    for (const kc::hostkit::Episode& e : rig.ledger.episodes()) {
        std::fprintf(stderr, "request %s room %s: %s, operations", e.type.c_str(), e.room.c_str(),
                     kc::hostkit::outcomeName(rig.ledger.outcomeOf(e)));
        for (const auto& event : e.events) std::fprintf(stderr, " %d", static_cast<int>(event.op));
        std::fprintf(stderr, "\n");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    if (size < 2 || size > 8192) return 0;
    const std::uint8_t a = data[0], b = data[1];

    rig.client.reset();
    rig.ledger.clear();
    rig.ledger.setRetry(kRetries[(a >> 3) & 3]);
    rig.stopRequested.set(0);
    rig.time.advance(-rig.time.now());
    rig.time.forgetPauses();

    // The requests: the first of the chosen type, the others KRN and KD.
    const int requestCount = 1 + ((b >> 3) & 3);
    for (int i = 0; i < requestCount; ++i) {
        KeyRequest* r = rig.requests[static_cast<std::size_t>(i)].request();
        kc::test::setField(r->requestType, i == 0 ? kTypes[a & 7] : (i % 2 == 1 ? "KD" : "KRN"));
        rig.database.queue(r);
    }
    rig.database.setCheckResult(1);

    for (std::size_t i = 2; i < size;) {
        std::uint8_t length = data[i++];
        if (length == 0) {
            rig.client.deliverNothing();
        } else if (length == 0xFD) {
            rig.client.deliverAbsurdCount(0x7FFFFFFF);
        } else if (length == 0xFE) {
            rig.client.deliverResult(-3);
        } else if (length == 0xFF) {
            rig.client.deliverResult(INT32_MIN);
        } else {
            std::size_t n = length < size - i ? length : size - i;
            if (n == 0) break;
            rig.client.deliver(std::string(reinterpret_cast<const char*>(data + i), n));
            i += n;
        }
    }
    for (int k = 0; k < kClosingErrors; ++k) rig.client.deliverResult(-1);

    // A fresh thread state and database table, as a new protocol thread has.
    kc::test::EngineContext engine(rig.stopRequested, rig.threadStopped, rig.loader,
                                   rig.openArgument, rig.log);
    engine.table->add(rig.database.record(), rig.database.id());
    kc::link::ReceiveBuffer* receiveBuffer = engine.receiveBuffer.get();
    kc::engine::ProtocolParameters& parameters = engine.parameters;
    parameters.retry = kRetries[(a >> 3) & 3];
    parameters.timeoutKr = kTimeouts[(b >> 5) & 3];
    parameters.timeout = kTimeouts[(b >> 5) & 3];
    parameters.timeoutInit = 1;
    parameters.freq = (b & 0x80) != 0 ? 15 : 0;
    auto state = std::make_unique<kc::engine::ProtocolThreadState>();
    state->linkConfirmed = (a & 0x40) != 0;
    if ((a & 0x80) != 0) {
        // Not available at first: asked again only after the re-check interval.
        rig.database.setCheckResult(0);
    }

    if ((a & 0x20) != 0) {
        kc::link::LinkChannel channel{*receiveBuffer, rig.loader, rig.stopRequested, rig.log};
        state->linkConfirmed = kc::link::initialiseLink(channel, parameters.timeoutInit);
    }
    const int turns = 1 + (b & 7);
    for (int t = 0; t < turns; ++t) {
        kc::engine::dispatchTurn(*state, engine.context);
        rig.database.setCheckResult(1);
        require(receiveBuffer->readIndex >= 0 && receiveBuffer->fillCount >= 0 &&
                    receiveBuffer->fillCount <= kc::link::ReceiveBuffer::kCapacity,
                "the receive buffer's indices stay within it");
    }
    // The shutdown of the protocol thread: a request still out goes back.
    if (state->pending.record != nullptr) {
        kc::host::releaseRequest(state->currentDatabase, state->pending.record);
        state->pending.record = nullptr;
    }
    state->pending.copy.freeOptions();

    if (std::getenv("KC_FUZZ_TRACE") != nullptr) trace(rig);
    kc::hostkit::LedgerSummary summary;
    std::vector<std::string> problems = rig.ledger.check(false, &summary);
    for (const std::string& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
    require(problems.empty(), "the host's rules");

    std::int64_t keySends = 0;
    for (const std::string& sent : rig.client.sends()) {
        require(sent.size() >= 2 && sent.front() == '\x02' && sent.back() == '\x03',
                "every send is one framed record");
        if (isKeyRecord(sent)) ++keySends;
    }
    require(keySends == summary.sends, "every KR and KD send is told to the host");

    // Nothing of this input stays allocated, or libFuzzer would look for leaks.
    rig.database.clearQueue();
    rig.client.reset();
    rig.ledger.clear();
    return 0;
}
