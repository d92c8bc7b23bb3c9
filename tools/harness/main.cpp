// kc_harness: a host program for the keycard protocol module.
#include <string>
#include <vector>

#include "harness/harness_options.h"
#include "harness/harness_run.h"
#include "console/command_line.h"
#include "console/os_console.h"
#include "hostkit/module_paths.h"
#include "kc_version.h"
#include "log/event_log.h"
#include "log/log_names.h"
#include "platform/platform.h"

namespace {

// The day's log and index paths, as a log channel of the module in this
// process names them (kc_service.ini beside the harness and all).
std::string logPathsText() {
    kc::log::EventLog channel;
    // Read once and used for both paths, so the log and the index name the same day even when
    // midnight passes between the two calls.
    kc::platform::LocalTime today = kc::platform::localTime();
    char logPath[4096];
    char indexPath[4096];
    // The directory and base names come from the channel object instead of being rebuilt here, so
    // the printed paths follow whatever settings the channel has read.
    kc::log::names::composeDayPath(logPath, sizeof logPath, channel.directory(),
                                   channel.logBaseName(), today);
    kc::log::names::composeDayPath(indexPath, sizeof indexPath, channel.directory(),
                                   channel.indexBaseName(), today);
    return std::string(logPath) + "\n" + indexPath + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kc::harness;

    std::string directory = kc::hostkit::executableDirectory();

    Command command = parseCommandLine(kc::console::programArguments(argc, argv), directory);
    switch (command.kind) {
        case CommandKind::Help:
            kc::console::writeText(kc::console::StandardStream::Output, usageText());
            return kExitAsExpected;
        case CommandKind::Version:
            kc::console::writeText(kc::console::StandardStream::Output, "kc_harness " KC_VERSION_STRING "\n");
            return kExitAsExpected;
        case CommandKind::PrintLogPaths:
            kc::console::writeText(kc::console::StandardStream::Output, logPathsText());
            return kExitAsExpected;
        case CommandKind::UsageError:
            kc::console::writeText(kc::console::StandardStream::Error,
                                   kc::console::usageErrorText("kc_harness", command.error));
            return kExitUsage;
        case CommandKind::Run:
            break;
    }
    kc::console::installInterruptHandler();
    int status = runHarness(command.options);
    // A console close waits for this: the protocol is stopped and the
    // summary written.
    kc::console::cleanupFinished();
    return status;
}
