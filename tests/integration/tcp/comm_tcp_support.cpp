/*
 * Drives the TCP module through its entry points as a polling caller and gathers what a simulator
 * traces. ModuleLink opens a handle by repeating the module's open until it settles, then each
 * receive adds its bytes to both received_ and pending_, and nextRecord cuts whole STX to ETX
 * records out of pending_. A negative receive sets broken_, which ends the waiting loops until an
 * open, or a successful check in mode 1, clears it.
 */
#include "comm_tcp_support.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "platform/platform.h"
#include "test_paths.h"

namespace kc::test {

namespace {
constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
}  // namespace

bool CommApi::load() {
    library = platform::loadLibrary(libraryPath("kc_comm_tcp").c_str());
    if (library == nullptr) return false;
    // The TCP module has the optional commCheck too.
    return comm::resolveCommEntryPoints(library, *this) && check != nullptr;
}

// Only library is cleared, the entry points keep their old addresses: destroy the links first,
// since their destructor still calls into the module.
void CommApi::unload() {
    if (library != nullptr) platform::freeLibrary(library);
    library = nullptr;
}

ModuleLink::ModuleLink(const CommApi& api) : api_(api), handle_(api.create()) {}

ModuleLink::~ModuleLink() {
    api_.close(handle_);
    api_.destroy(handle_);
}

int32_t ModuleLink::set(const char* name, const std::string& value) {
    return api_.setParameter(handle_, name, value.c_str());
}

int32_t ModuleLink::open(int port, const std::string& server, const std::string& openWait) {
    set("Tcp/Ip Server", server);
    set("tcp/ip port", std::to_string(port));
    set("Timeout", openWait);
    int32_t result = openOnce();
    // As the protocol thread does: an attempt still under way is carried on
    // by calling again (it gives up by itself after the open's wait).
    while (result == kStillConnecting) {
        platform::sleepMs(10);
        result = openOnce();
    }
    set("TIMEOUT", "-100");
    broken_ = false;
    return result;
}

// Times each call alone, without the sleeps between attempts: calls of 2, 5 and 1 ms leave 5.
int32_t ModuleLink::openOnce() {
    Clock::time_point start = Clock::now();
    int32_t result = api_.open(handle_, 0);
    longestOpenCallMs_ = std::max(longestOpenCallMs_, msSince(start));
    return result;
}

int32_t ModuleLink::sendRaw(const std::string& bytes) {
    return api_.send(handle_, bytes.data(), static_cast<int32_t>(bytes.size()));
}

int32_t ModuleLink::sendRecord(const std::string& body) { return sendRaw(framed(body)); }

int32_t ModuleLink::check(int32_t mode) {
    int32_t result = api_.check(handle_, mode);
    // As the protocol thread does: bytes of a broken connection are dropped.
    if (result != 0) pending_.clear();
    if (result == 0 && mode == 1) broken_ = false;
    return result;
}

int32_t ModuleLink::close() { return api_.close(handle_); }

int32_t ModuleLink::receiveOnce() {
    static thread_local char buffer[16384];
    int32_t n = api_.receive(handle_, buffer, sizeof buffer);
    // A count larger than the buffer is returned to the caller but nothing is copied, as that
    // would read past the buffer's end.
    if (n > 0 && n <= static_cast<int32_t>(sizeof buffer)) {
        received_.append(buffer, static_cast<std::size_t>(n));
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
    if (n < 0) broken_ = true;
    return n;
}

// Looks in pending_ before it receives, so a record already buffered is returned even on a broken
// link or with a timeout of 0. From "ab STX LS| ETX c" it returns STX LS| ETX, adds "ab" to noise
// and leaves "c" for the next call.
bool ModuleLink::nextRecord(std::string* record, int timeoutMs, std::string* noise) {
    Clock::time_point start = Clock::now();
    for (;;) {
        std::size_t stx = pending_.find(kStx);
        // The search starts at the STX, so a stray ETX before it counts as noise and ends no
        // record.
        std::size_t etx = stx == std::string::npos ? stx : pending_.find(kEtx, stx);
        if (etx != std::string::npos) {
            if (noise != nullptr) *noise += pending_.substr(0, stx);
            *record = pending_.substr(stx, etx - stx + 1);
            pending_.erase(0, etx + 1);
            return true;
        }
        if (broken_ || msSince(start) > timeoutMs) return false;
        receiveOnce();
    }
}

// Records that arrive meanwhile stay in pending_ for a later nextRecord.
bool ModuleLink::waitBroken(int timeoutMs) {
    Clock::time_point start = Clock::now();
    while (!broken_ && msSince(start) <= timeoutMs) receiveOnce();
    return broken_;
}

SimulatorRun::SimulatorRun(kc::sim::Options options) : lines_(std::make_shared<Lines>()) {
    std::shared_ptr<Lines> lines = lines_;
    options.quiet = false;
    // The sink holds its own share of the lines, so they live as long as the sink does.
    options.traceSink = [lines](const std::string& line) {
        std::lock_guard<std::mutex> guard(lines->mutex);
        lines->lines.push_back(line);
    };
    simulator_ = std::make_unique<kc::sim::Simulator>(options);
}

SimulatorRun::~SimulatorRun() { simulator_->stop(); }

std::string SimulatorRun::trace() const {
    std::lock_guard<std::mutex> guard(lines_->mutex);
    std::string text;
    for (const std::string& line : lines_->lines) text += line + "\n";
    return text;
}

std::string framed(const std::string& body) { return kStx + body + kEtx; }

std::string bodyOf(const std::string& record) {
    if (record.size() < 2) return std::string();
    return record.substr(1, record.size() - 2);
}

bool isLinkRecord(const std::string& record, const char* type) {
    const std::string expected = std::string(1, kStx) + type + "|DA000000|TI000000|" + kEtx;
    if (record.size() != expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        bool digit = std::isdigit(static_cast<unsigned char>(record[i])) != 0;
        // A 0 in the pattern accepts any digit, so DA250314 matches DA000000, and so does
        // DA999999: the form is checked, not the date.
        if (expected[i] == '0' ? !digit : record[i] != expected[i]) return false;
    }
    return true;
}

// Listens briefly to learn a port number, then stops, so the port is only likely to stay closed.
// Returns 0 when the simulator cannot start.
int closedPort() {
    kc::sim::Options options;
    options.quiet = true;
    kc::sim::Simulator simulator(options);
    if (!simulator.start()) return 0;
    int port = simulator.port();
    simulator.stop();
    return port;
}

}  // namespace kc::test
