// kc_harness: a host program for the keycard protocol module.
#include <string>
#include <vector>

#include "harness/harness_options.h"
#include "harness/harness_run.h"
#include "console/os_console.h"
#include "kc_version.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    using namespace kc::harness;

    std::string exe = kc::platform::executablePath();
    std::size_t slash = exe.find_last_of("/\\");
    std::string directory = slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);

    Command command = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), directory);
    switch (command.kind) {
        case CommandKind::Help:
            kc::console::writeText(kc::console::StandardStream::Output, usageText());
            return kExitAsExpected;
        case CommandKind::Version:
            kc::console::writeText(kc::console::StandardStream::Output, "kc_harness " KC_VERSION_STRING "\n");
            return kExitAsExpected;
        case CommandKind::UsageError:
            kc::console::writeText(kc::console::StandardStream::Error, "kc_harness: " + command.error +
                                                 "\n(kc_harness --help lists the options)\n");
            return kExitUsage;
        case CommandKind::Run:
            break;
    }
    kc::console::installInterruptHandler();
    return runHarness(command.options);
}
