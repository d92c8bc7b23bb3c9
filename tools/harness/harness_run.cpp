#include "harness/harness_run.h"

#include <cstdio>
#include <memory>
#include <sstream>

#include "common/text.h"
#include "console/os_console.h"
#include "harness/connection_watch.h"
#include "harness/harness_host.h"
#include "harness/outcome_printer.h"
#include "harness/periodic.h"
#include "harness/request_file.h"
#include "hostkit/library_width.h"
#include "hostkit/protocol_module.h"
#include "platform/platform.h"

namespace kc::harness {
namespace {

constexpr int kProgressEveryMs = 5000;
constexpr int kConnectionLookEveryMs = 500;

// "server:port" of the parameters the databases deliver.
std::string addressOf(const ParameterList& parameters) {
    std::string server, port;
    for (const auto& parameter : parameters) {
        const char* name = parameter.first.c_str();
        if (text::equalIgnoringCase(name, "TCP/IP SERVER")) server = parameter.second;
        if (text::equalIgnoringCase(name, "TCP/IP PORT")) port = parameter.second;
    }
    return server + ":" + port;
}

}  // namespace

int runHarness(const HarnessOptions& options) {
    OutcomePrinter printer(
        options.json, options.databases > 1,
        [](const std::string& text) { console::writeText(console::StandardStream::Output, text); },
        [](const std::string& text) { console::writeText(console::StandardStream::Error, text); });

    std::FILE* requests = platform::openFile(options.requestFile.c_str(), "rb");
    if (requests == nullptr) {
        printer.note("cannot read the request file " + options.requestFile);
        return kExitUsage;
    }
    std::string requestText;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, requests)) > 0;) {
        requestText.append(chunk, n);
    }
    std::fclose(requests);
    std::istringstream in(requestText);
    RequestFile file = parseRequestText(in);
    for (const LineError& error : file.errors) {
        printer.malformed(options.requestFile, error.line, error.message);
    }

    // From before the module is loaded until it is gone, what it prints to
    // the standard output becomes events of its own, so that its texts (a
    // log it cannot open, without a line end) never split an outcome line.
    struct OutputCapture {
        explicit OutputCapture(OutcomePrinter& printer) {
            console::captureStandardOutput([&printer](const std::string& bytes) {
                std::size_t start = 0;
                while (start < bytes.size()) {
                    std::size_t end = bytes.find('\n', start);
                    if (end == std::string::npos) end = bytes.size();
                    std::string line = bytes.substr(start, end - start);
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    if (!line.empty()) printer.moduleOutput(line);
                    start = end + 1;
                }
            });
        }
        ~OutputCapture() { console::releaseStandardOutput(); }
    } capture(printer);

    hostkit::ProtocolModule module;
    if (!module.load(options.modulePath)) {
        printer.note(module.error());
        return kExitModuleFailed;
    }
    const hostkit::ProtocolExports& proto = module.exports();
    // The module would only log that it cannot load a communication module
    // of the other width; say which file is wrong before it tries.
    for (const auto& parameter : options.parameters) {
        if (!text::equalIgnoringCase(parameter.first.c_str(), "COMM DLL")) continue;
        const std::string mismatch = hostkit::widthMismatch("the communication module", parameter.second);
        if (!mismatch.empty()) {
            printer.note(mismatch);
            return kExitModuleFailed;
        }
    }

    // Declared before the instance is made and destroyed after protoDelete:
    // the records must stay valid as long as the instance may call them.
    HarnessHost host(file.requests, options.databases, options.parameters, printer);

    ProtocolInstance* instance = proto.protoCreate();
    if (instance == nullptr) {
        printer.note("protoCreate returned no instance");
        return kExitModuleFailed;
    }
    for (int number = 1; number <= host.databaseCount(); ++number) {
        hostkit::LedgerDatabase* db = &host.database(number);
        // A host asks before it lets a database share the instance of database 1.
        if (db->number() > 1) {
            std::int32_t same =
                proto.protoCheck(instance, db->record(), db->id().low, db->id().high);
            if (same != 0) {
                host.problem("protoCheck gave " + std::to_string(same) + " for database " +
                                 std::to_string(db->number()) +
                                 ", whose connection settings are those of database 1");
            }
        }
        if (proto.protoAddDatabase(instance, db->record(), db->id().low, db->id().high) != 0) {
            host.problem("protoAddDatabase refused database " + std::to_string(db->number()));
        }
    }

    if (proto.protoStart(instance, kProtocolId.low, kProtocolId.high, 0) != 0) {
        printer.note("protoStart failed: the protocol did not start (its log beside the host "
                     "executable says why)");
        proto.protoDelete(instance);
        return kExitModuleFailed;
    }

    const std::int64_t started = platform::clockMs();
    Periodic progress(kProgressEveryMs, started);
    Periodic connectionLook(kConnectionLookEveryMs, started);
    ConnectionWatch connection(addressOf(options.parameters), started);
    bool timedOut = false;
    bool interrupted = false;
    while (host.releasedCount() < host.total()) {
        if (console::interruptRequested()) {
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
        if (progress.due(now)) {
            printer.note(std::to_string((now - started) / 1000) + " s: " +
                         std::to_string(host.releasedCount()) + " of " +
                         std::to_string(host.total()) + " requests finished" +
                         (host.handedOut() ? ", one handed out" : ""));
        }
        if (connectionLook.due(now)) {
            std::string remark = connection.update(now, proto.protoIsConnected(instance) != 0);
            if (!remark.empty()) printer.note(remark);
        }
        platform::sleepMs(20);
    }

    proto.protoStop(instance);
    proto.protoDelete(instance);

    Summary summary = host.finish();
    summary.malformed = static_cast<int>(file.errors.size());
    summary.timedOut = timedOut;
    summary.interrupted = interrupted;
    printer.summary(summary);
    return exitStatusOf(summary);
}

}  // namespace kc::harness
