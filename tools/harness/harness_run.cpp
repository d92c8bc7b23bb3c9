#include "harness/harness_run.h"

#include <fstream>
#include <memory>

#include "harness/harness_database.h"
#include "harness/os_console.h"
#include "harness/outcome_printer.h"
#include "harness/protocol_module.h"
#include "harness/request_file.h"
#include "harness/request_ledger.h"
#include "platform/platform.h"

namespace kc::harness {
namespace {

// The protocol configuration whose parameters the databases deliver; the
// databases' ids use both halves, so a module that drops the high half shows.
constexpr IdHalves kProtocolId{1, 0};
IdHalves databaseId(int number) { return IdHalves{static_cast<std::uint32_t>(number), 1}; }

constexpr int kProgressEveryMs = 5000;

}  // namespace

int runHarness(const HarnessOptions& options) {
    OutcomePrinter printer(
        options.json, options.databases > 1,
        [](const std::string& text) { writeText(StandardStream::Output, text); },
        [](const std::string& text) { writeText(StandardStream::Error, text); });

    std::ifstream in(options.requestFile, std::ios::binary);
    if (!in) {
        printer.note("cannot read the request file " + options.requestFile);
        return kExitUsage;
    }
    RequestFile file = parseRequestText(in);
    for (const LineError& error : file.errors) {
        printer.malformed(options.requestFile, error.line, error.message);
    }

    ProtocolModule module;
    if (!module.load(options.modulePath)) {
        printer.note(module.error());
        return kExitModuleFailed;
    }
    const ProtocolExports& proto = module.exports();

    // Declared before the instance is made and destroyed after protoDelete:
    // the records must stay valid as long as the instance may call them.
    RequestLedger ledger(file.requests, options.databases, printer);
    std::vector<std::unique_ptr<HarnessDatabase>> databases;
    for (int number = 1; number <= options.databases; ++number) {
        databases.push_back(std::make_unique<HarnessDatabase>(
            number, databaseId(number), kProtocolId, options.parameters, ledger));
    }

    ProtocolInstance* instance = proto.protoCreate();
    if (instance == nullptr) {
        printer.note("protoCreate returned no instance");
        return kExitModuleFailed;
    }
    for (auto& db : databases) {
        // A host asks before it lets a database share the instance of database 1.
        if (db->number() > 1) {
            std::int32_t same =
                proto.protoCheck(instance, db->record(), db->id().low, db->id().high);
            if (same != 0) {
                ledger.violation("protoCheck gave " + std::to_string(same) + " for database " +
                                 std::to_string(db->number()) +
                                 ", whose connection settings are those of database 1");
            }
        }
        if (proto.protoAddDatabase(instance, db->record(), db->id().low, db->id().high) != 0) {
            ledger.violation("protoAddDatabase refused database " + std::to_string(db->number()));
        }
    }

    if (proto.protoStart(instance, kProtocolId.low, kProtocolId.high, 0) != 0) {
        printer.note("protoStart failed: the protocol did not start (its log beside the host "
                     "executable says why)");
        proto.protoDelete(instance);
        return kExitModuleFailed;
    }

    const std::int64_t started = platform::clockMs();
    std::int32_t lastProgress = started;
    bool timedOut = false;
    bool interrupted = false;
    while (ledger.releasedCount() < ledger.total()) {
        if (interruptRequested()) {
            interrupted = true;
            printer.note("interrupted; stopping the protocol");
            break;
        }
        std::int64_t now = platform::clockMs();
        if (now - started >= options.timeoutSeconds * 1000) {
            timedOut = true;
            printer.note("time limit of " + std::to_string(options.timeoutSeconds) +
                         " s passed; stopping the protocol");
            break;
        }
        if (now - lastProgress >= kProgressEveryMs) {
            lastProgress = now;
            printer.note(std::to_string((now - started) / 1000) + " s: " +
                         std::to_string(ledger.releasedCount()) + " of " +
                         std::to_string(ledger.total()) + " requests finished" +
                         (ledger.handedOut() ? ", one handed out" : ""));
        }
        platform::sleepMs(20);
    }

    proto.protoStop(instance);
    proto.protoDelete(instance);

    Summary summary = ledger.finish();
    summary.malformed = static_cast<int>(file.errors.size());
    summary.timedOut = timedOut;
    summary.interrupted = interrupted;
    printer.summary(summary);

    if (summary.violations > 0) return kExitViolation;
    if (interrupted) return kExitInterrupted;
    if (summary.notAsExpected > 0 || summary.malformed > 0 || timedOut) return kExitNotAsExpected;
    return kExitAsExpected;
}

}  // namespace kc::harness
