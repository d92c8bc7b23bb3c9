// protoStart, protoStop and protoIsConnected behind the exports.
#include <cstdio>

#include "host/host_calls.h"
#include "kc_version.h"
#include "log/messages.h"
#include "platform/platform.h"
#include "common/text.h"
#include "protocol/protocol_instance.h"

namespace kc::protocol {

namespace {

constexpr std::int32_t kNameSize = 80;    // characters the host may write
constexpr std::int32_t kValueSize = 255;
constexpr std::size_t kServerPartSize = 80;
constexpr std::size_t kPortPartSize = 255;
constexpr std::size_t kMessageSize = 1025;
// A host whose nextParameter never says "no more" would hold protoStart for
// ever; an enumeration ends after this many parameters, far more than any
// protocol configuration holds.
constexpr int kMostParameters = 10000;

struct Parameter {
    char name[kNameSize + 1];
    char value[kValueSize + 1];
};

// One enumeration: beginParameters, then nextParameter until the host has
// no more or kMostParameters have come.
class Enumeration {
public:
    Enumeration(HostDatabase* db, host::Id64 protocolId) : db_(db), protocolId_(protocolId) {
        host::beginParameters(db_, protocolId_);
    }
    // The next parameter, terminated within its buffers; false at the end.
    bool next(Parameter& p);

private:
    HostDatabase* db_;
    host::Id64 protocolId_;
    int delivered_ = 0;
};

bool Enumeration::next(Parameter& p) {
    if (delivered_ >= kMostParameters) return false;
    ++delivered_;
    p.name[0] = p.value[0] = '\0';
    if (host::nextParameter(db_, protocolId_, p.name, kNameSize, p.value, kValueSize) != 0) {
        return false;
    }
    p.name[kNameSize] = p.value[kValueSize] = '\0';
    return true;
}

bool named(const Parameter& p, const char* name) { return text::equalIgnoringCase(p.name, name); }

void writeWithId(const log::EventLog& log, int level, const char* format, host::Id64 id) {
    char message[kMessageSize];
    std::snprintf(message, sizeof message, format, static_cast<long long>(id.asSigned()));
    log.writeEntry(level, message);
}

// One line with every setting this start runs with, so the log tells a
// reader the time limits and counts without guessing them from the spacing
// of the lines. The host's texts go to the detail, where they are shown
// visibly.
void logParametersInForce(const ProtocolInstance& instance, const char* server, const char* port,
                          const char* abortiveClose, const char* commDll) {
    const engine::ProtocolParameters& p = instance.parameters;
    char detail[kMessageSize + 3 * kValueSize];
    std::snprintf(detail, sizeof detail,
                  "TCP/IP SERVER=%s; TCP/IP PORT=%s; TIMEOUT=%ld; TIMEOUT KR=%ld; TIMEOUT INIT=%ld; "
                  "RETRY=%ld; FREQ=%ld; ABORTIVE CLOSE=%s; COMM DLL=%s",
                  server, port, static_cast<long>(p.timeout), static_cast<long>(p.timeoutKr),
                  static_cast<long>(p.timeoutInit), static_cast<long>(p.retry), static_cast<long>(p.freq),
                  abortiveClose, commDll);
    instance.eventLog.writeEntry(log::LogInfo, text::kParametersInForce, detail);
}

// Applies the second enumeration: connection settings go to the
// communication module at once, time limits and counts to the parameters.
void applyParameters(ProtocolInstance& instance, HostDatabase* db, host::Id64 protocolId,
                     const char* commDll) {
    engine::ProtocolParameters& params = instance.parameters;
    // Every start begins from the defaults, except FREQ: a FREQ set once
    // stays in force for later starts whose configuration leaves it out.
    const std::int32_t freqInForce = params.freq;
    params = engine::ProtocolParameters();
    params.freq = freqInForce;

    Enumeration parameters(db, protocolId);
    char server[kServerPartSize + 1] = "";
    char port[kPortPartSize + 1] = "";
    char abortiveClose[kValueSize + 1] = "0";
    bool abortiveCloseSeen = false;
    Parameter p;
    while (parameters.next(p)) {
        if (named(p, "TCP/IP PORT")) {
            instance.commLoader.commSetParameter(p.name, p.value);
            text::copyCut(port, p.value, kPortPartSize);
        } else if (named(p, "TCP/IP SERVER")) {
            instance.commLoader.commSetParameter(p.name, p.value);
            text::copyCut(server, p.value, kServerPartSize);
        } else if (named(p, "ABORTIVE CLOSE")) {
            instance.commLoader.commSetParameter(p.name, p.value);
            text::copyCut(abortiveClose, p.value, kValueSize);
            abortiveCloseSeen = true;
        } else if (named(p, "TIMEOUT")) {
            params.timeout = text::parseDecimal(p.value);
        } else if (named(p, "TIMEOUT KR")) {
            params.timeoutKr = text::parseDecimal(p.value);
        } else if (named(p, "TIMEOUT INIT")) {
            params.timeoutInit = text::parseDecimal(p.value);
        } else if (named(p, "RETRY")) {
            params.retry = text::parseDecimal(p.value);
        } else if (named(p, "FREQ")) {
            params.freq = text::parseDecimal(p.value);
        } else if (named(p, "TIMEOUT STOP")) {
            params.timeoutStop = text::parseDecimal(p.value);
        }
    }
    if (!abortiveCloseSeen) instance.commLoader.commSetParameter("ABORTIVE CLOSE", "0");

    char address[kMessageSize];
    std::snprintf(address, sizeof address, "%s:%s", server, port);
    instance.eventLog.setIdentity(text::kInstanceChannelName, address);
    logParametersInForce(instance, server, port, abortiveClose, commDll);
}

}  // namespace

int start(ProtocolInstance& instance, host::Id64 protocolId, std::uintptr_t openArgument) {
    const log::EventLog& log = instance.eventLog;
    // Every start names the module's version first, so a log read on a
    // hotel's PC tells which build wrote the lines after it.
    char version[kMessageSize];
    std::snprintf(version, sizeof version, text::kModuleVersionFormat, KC_VERSION_STRING);
    log.writeEntry(log::LogInfo, version);
    instance.openArgument.store(openArgument);

    // Database 0 configures the connection; without it nothing can start.
    HostDatabase* db = instance.table.count() >= 1 ? instance.table.databases[0] : nullptr;
    if (db == nullptr) {
        log.writeEntry(log::LogError, text::kNoCommModule);
        return -1;
    }

    Enumeration parameters(db, protocolId);
    Parameter module;
    bool found = false;
    while (parameters.next(module)) {
        if (named(module, "COMM DLL")) {
            found = true;
            break;
        }
    }
    if (!found) {
        log.writeEntry(log::LogError, text::kNoCommModule);
        return -1;
    }
    if (instance.commLoader.loadModule(module.value) != 0) {
        log.writeEntry(log::LogError, text::kCommModuleLoadFailed);
        return -1;
    }

    applyParameters(instance, db, protocolId, module.value);

    instance.stopRequested.set(0);
    instance.threadStopped.set(0);
    instance.threadHandle = platform::startThread(&engine::protocolThreadEntry, &instance.threadContext);
    // protoStart has always held its caller 100 ms after creating the thread;
    // hosts written against the module time their first calls after it.
    platform::sleepMs(100);

    if (instance.threadHandle != 0) {
        writeWithId(log, log::LogInfo, text::kStartedFormat, protocolId);
        return 0;
    }
    instance.commLoader.commClose();
    writeWithId(log, log::LogError, text::kThreadStartFailedFormat, protocolId);
    // Without a thread nothing runs: release the module and report the
    // instance as stopped, so that a later start can succeed.
    instance.commLoader.unloadModule();
    instance.threadStopped.set(1);
    instance.stopRequested.set(1);
    return -1;
}

void stop(ProtocolInstance& instance) {
    if (instance.threadHandle == 0) return;
    const log::EventLog& log = instance.eventLog;
    log.writeEntry(log::LogInfo, text::kStopping);
    instance.stopRequested.set(1);
    while (instance.threadStopped.isClear()) platform::sleepMs(1);
    instance.threadHandle = 0;
    instance.commLoader.unloadModule();
    log.writeEntry(log::LogInfo, text::kStopped);
    // The host may unload the module or end the process once the stop
    // returns: every entry goes to the files first.
    log::EventLog::flush();
}

bool isConnected(ProtocolInstance& instance) {
    if (!instance.threadStopped.equals(0)) return false;
    return instance.commLoader.commCheck(-1) == 0;
}

}  // namespace kc::protocol
