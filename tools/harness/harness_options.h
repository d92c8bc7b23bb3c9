// The harness's command line.
#pragma once

#include <string>
#include <vector>

#include "hostkit/module_paths.h"
#include "hostkit/parameter_list.h"

namespace kc::harness {

// The protocol parameters, as the databases deliver them.
using ParameterList = hostkit::Parameters;

struct HarnessOptions {
    std::string requestFile;
    std::string modulePath;
    // The protocol parameters, in the order they are delivered.
    ParameterList parameters;
    int databases = 1;
    int timeoutSeconds = 120;
    bool json = false;
};

// PrintLogPaths: print the day's protocol log and index paths, then exit.
enum class CommandKind { Run, Help, Version, PrintLogPaths, UsageError };

struct Command {
    CommandKind kind = CommandKind::UsageError;
    HarnessOptions options;
    std::string error;  // for UsageError
};

// args without the program name; harnessDirectory (with its trailing
// separator) is where the default module and communication module are.
Command parseCommandLine(const std::vector<std::string>& args, const std::string& harnessDirectory);

std::string usageText();

// "kc_protocol" gives kc_protocol.dll on Windows and kc_protocol.so elsewhere.
using hostkit::libraryFileName;

}  // namespace kc::harness
