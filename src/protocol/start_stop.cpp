// protoStart, protoStop and protoIsConnected behind the exports.
#include <cstdio>
#include <string>

#include "host/host_calls.h"
#include "kc_version.h"
#include "engine/protocol_parameters.h"
#include "log/log_names.h"
#include "log/messages.h"
#include "platform/platform.h"
#include "common/text.h"
#include "protocol/protocol_instance.h"

namespace kc::protocol {

namespace {

constexpr std::int32_t kNameSize = 80;    // characters the host may write
constexpr std::int32_t kValueSize = 255;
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

// The program and its process, so that the lines of two programs sharing
// one log can be told apart: "Program i proces: Host.exe pid 4242".
void logProgramAndProcess(const log::EventLog& log) {
    const std::string program = log::names::fileNameOf(platform::executablePath()) + " pid " +
                                std::to_string(platform::processId());
    char message[kMessageSize];
    std::snprintf(message, sizeof message, text::kProgramProcessFormat, program.c_str());
    log.writeEntry(log::LogInfo, message);
}

// What the second enumeration delivered of the texts, by row; a text not
// delivered is empty, or what the communication module was given for it.
using ParameterTexts = char[engine::kParameterCount][kValueSize + 1];

// One line with every setting this start runs with, in the parameters'
// order, so the log tells a reader the time limits and counts without
// guessing them from the spacing of the lines. The host's texts go to the
// detail, where they are shown visibly.
void logParametersInForce(const ProtocolInstance& instance, const ParameterTexts& texts) {
    std::string detail;
    for (std::size_t i = 0; i < engine::kParameterCount; ++i) {
        const engine::ParameterRow& row = engine::kProtocolParameters[i];
        if (i > 0) detail += "; ";
        detail += row.name;
        detail += '=';
        if (row.kind == engine::ParameterKind::kNumber) {
            detail += std::to_string(static_cast<long>(instance.parameters.*row.number));
        } else {
            detail += texts[i];
        }
    }
    logProgramAndProcess(instance.eventLog);
    instance.eventLog.writeEntry(log::LogInfo, text::kParametersInForce, detail.c_str());
}

// A number as delivered, taken at most as high as its row allows; a value
// above it is logged with the limit, the value as written in the detail.
std::int32_t numberInForce(const log::EventLog& log, const engine::ParameterRow& row, const char* value) {
    const std::int32_t number = text::parseDecimal(value);
    if (number <= row.highest) return number;
    if (row.limitedFormat != nullptr) {
        char message[kMessageSize];
        std::snprintf(message, sizeof message, row.limitedFormat, static_cast<int>(row.highest));
        log.writeEntry(log::LogWarning, message, value);
    }
    return row.highest;
}

// Applies the second enumeration: connection settings go to the
// communication module at once, time limits and counts to the parameters.
void applyParameters(ProtocolInstance& instance, HostDatabase* db, host::Id64 protocolId,
                     const char* commDll) {
    engine::ProtocolParameters& params = instance.parameters;
    // Every start begins from the defaults, except those kept from the last
    // start (FREQ): a value set once stays for later starts that leave it out.
    const engine::ProtocolParameters defaults;
    ParameterTexts texts = {};
    bool delivered[engine::kParameterCount] = {};
    for (const engine::ParameterRow& row : engine::kProtocolParameters) {
        if (row.kind == engine::ParameterKind::kNumber && row.atStart == engine::AtStart::kEveryStart) {
            params.*row.number = defaults.*row.number;
        }
    }

    Enumeration parameters(db, protocolId);
    Parameter p;
    while (parameters.next(p)) {
        for (std::size_t i = 0; i < engine::kParameterCount; ++i) {
            const engine::ParameterRow& row = engine::kProtocolParameters[i];
            if (!named(p, row.name)) continue;
            if (row.kind == engine::ParameterKind::kPassedOn) {
                instance.commLoader.commSetParameter(p.name, p.value);
                text::copyCut(texts[i], p.value, row.kept);
                delivered[i] = true;
            } else if (row.kind == engine::ParameterKind::kNumber) {
                params.*row.number = numberInForce(instance.eventLog, row, p.value);
            }
            break;
        }
    }
    for (std::size_t i = 0; i < engine::kParameterCount; ++i) {
        const engine::ParameterRow& row = engine::kProtocolParameters[i];
        if (row.kind == engine::ParameterKind::kModule) {
            text::copyCut(texts[i], commDll, row.kept);
        } else if (!delivered[i] && row.sentWhenAbsent != nullptr) {
            instance.commLoader.commSetParameter(row.name, row.sentWhenAbsent);
            text::copyCut(texts[i], row.sentWhenAbsent, row.kept);
        }
    }

    // The log's address: the server and the port, as far as each is kept.
    char address[kMessageSize];
    std::snprintf(address, sizeof address, "%s:%s", texts[engine::ParameterAt::server],
                  texts[engine::ParameterAt::port]);
    instance.eventLog.setIdentity(text::kInstanceChannelName, address);
    logParametersInForce(instance, texts);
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
        if (named(module, engine::moduleParameter().name)) {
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
