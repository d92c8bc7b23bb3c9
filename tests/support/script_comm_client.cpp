#include "script_comm_client.h"

#include <cstdlib>

#include "platform/platform.h"
#include "script_comm/script_comm_control.h"
#include "test_paths.h"
#include "wait.h"

namespace kc::test {

namespace {

// Delivery delays run on the module's own clock, so that they follow a
// simulated clock when a test installs one.
std::int64_t moduleClockMs() { return platform::clockMs(); }

}  // namespace

long long CommCall::number(std::size_t i) const {
    return i < args.size() ? std::strtoll(args[i].c_str(), nullptr, 10) : 0;
}

ScriptCommClient::ScriptCommClient(const std::string& baseName)
    : path_(libraryPath(baseName)) {
    library_ = platform::loadLibrary(path_.c_str());
    auto entry = reinterpret_cast<ScriptCommControlFn>(
        platform::findSymbol(library_, "scriptCommControl"));
    const ScriptCommControl* control = entry ? entry() : nullptr;
    if (control != nullptr && control->version == KC_SCRIPT_COMM_CONTROL_VERSION) control_ = control;
    if (control_) control_->setClock(&moduleClockMs);
    reset();
}

ScriptCommClient::~ScriptCommClient() {
    reset();
    if (control_) control_->setClock(nullptr);
    control_ = nullptr;
    platform::freeLibrary(library_);
}

void ScriptCommClient::setPeer(const ScriptCommPeer* peer) {
    if (control_) control_->setPeer(peer);
}

void ScriptCommClient::reset() {
    if (control_) control_->reset();
}

void ScriptCommClient::deliver(const std::string& bytes, int delayMs) {
    if (control_) {
        control_->queueReceive(ScriptReceiveBytes, bytes.data(),
                               static_cast<std::int32_t>(bytes.size()), 0, delayMs);
    }
}

void ScriptCommClient::deliverNothing() { deliverResult(0); }

void ScriptCommClient::deliverResult(std::int32_t result) {
    if (control_) control_->queueReceive(ScriptReceiveResult, nullptr, 0, result, 0);
}

void ScriptCommClient::blockReceive(int milliseconds) {
    if (control_) control_->queueReceive(ScriptReceiveBlock, nullptr, 0, milliseconds, 0);
}

void ScriptCommClient::setIdleSleep(int milliseconds) {
    if (control_) control_->setIdleSleep(milliseconds);
}

std::size_t ScriptCommClient::pendingReceives() const {
    return control_ ? static_cast<std::size_t>(control_->pendingReceives()) : 0;
}

void ScriptCommClient::scriptOpen(const std::vector<std::int32_t>& results, std::int32_t steady) {
    if (control_) {
        control_->scriptOpen(results.data(), static_cast<std::int32_t>(results.size()), steady);
    }
}

void ScriptCommClient::scriptCheck(const std::vector<std::int32_t>& results, std::int32_t steady) {
    if (control_) {
        control_->scriptCheck(results.data(), static_cast<std::int32_t>(results.size()), steady);
    }
}

namespace {

void collect(void* context, const ScriptCommCallView* view) {
    auto& out = *static_cast<std::vector<CommCall>*>(context);
    CommCall call;
    call.name = view->name ? view->name : "";
    call.handle = view->handle;
    for (std::int32_t i = 0; i < view->argCount && i < KC_SCRIPT_COMM_MAX_ARGS; ++i) {
        call.args.emplace_back(view->args[i], static_cast<std::size_t>(view->argSizes[i]));
    }
    out.push_back(std::move(call));
}

}  // namespace

std::vector<CommCall> ScriptCommClient::calls() const {
    std::vector<CommCall> out;
    if (control_) control_->visitCalls(&collect, &out);
    return out;
}

std::vector<std::string> ScriptCommClient::names() const {
    std::vector<std::string> out;
    for (const CommCall& call : calls()) out.push_back(call.name);
    return out;
}

std::size_t ScriptCommClient::countOf(const std::string& name) const {
    std::size_t n = 0;
    for (const CommCall& call : calls()) n += call.name == name ? 1 : 0;
    return n;
}

std::vector<std::string> ScriptCommClient::sends() const {
    std::vector<std::string> out;
    for (const CommCall& call : calls()) {
        if (call.name == "commSend" && !call.args.empty()) out.push_back(call.args[0]);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> ScriptCommClient::parameters() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const CommCall& call : calls()) {
        if (call.name == "commSetParameter" && call.args.size() == 2) {
            out.emplace_back(call.args[0], call.args[1]);
        }
    }
    return out;
}

void ScriptCommClient::clearCalls() {
    if (control_) control_->clearCalls();
}

bool ScriptCommClient::waitForSends(std::size_t count, int timeoutMs) const {
    return waitForCalls("commSend", count, timeoutMs);
}

bool ScriptCommClient::waitForCalls(const std::string& name, std::size_t count,
                                    int timeoutMs) const {
    return waitUntil([&] { return countOf(name) >= count; }, timeoutMs);
}

}  // namespace kc::test
