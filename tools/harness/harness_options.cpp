#include "harness/harness_options.h"

#include <cstdlib>

#include "common/text.h"

namespace kc::harness {
namespace {

// The lengths the module's parameter buffers take.
constexpr std::size_t kMaxParameterName = 80;
constexpr std::size_t kMaxParameterValue = 255;

bool isInteger(const std::string& text, long min, long max, long* value = nullptr) {
    if (text.empty() || text.size() > 10) return false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    long parsed = std::strtol(text.c_str(), nullptr, 10);
    if (parsed < min || parsed > max) return false;
    if (value != nullptr) *value = parsed;
    return true;
}

bool sameName(const std::string& a, const std::string& b) {
    return text::equalIgnoringCase(a.c_str(), b.c_str());
}

void setParameter(ParameterList& list, const std::string& name, const std::string& value) {
    for (auto& parameter : list) {
        if (sameName(parameter.first, name)) {
            parameter.second = value;
            return;
        }
    }
    list.emplace_back(name, value);
}

// Options that set one protocol parameter, with the checks on their values.
struct ParameterOption {
    const char* option;
    const char* parameter;
    long min;
    long max;
};
const ParameterOption kParameterOptions[] = {
    {"--comm-dll", "COMM DLL", 0, 0},
    {"--server", "TCP/IP SERVER", 0, 0},
    {"--port", "TCP/IP PORT", 1, 65535},
    {"--timeout", "TIMEOUT", -1, 86400},
    {"--timeout-kr", "TIMEOUT KR", -1, 86400},
    {"--timeout-init", "TIMEOUT INIT", -1, 86400},
    {"--retry", "RETRY", -1000, 1000},
    {"--freq", "FREQ", -1000000, 1000000},
};

}  // namespace

std::string usageText() {
    return "usage: kc_harness [options] REQUEST_FILE\n"
           "Serves the key requests of REQUEST_FILE through the protocol module, as a host\n"
           "program does, and prints how each one ended.\n"
           "\n"
           "  --module PATH         protocol module (default: kc_protocol beside kc_harness)\n"
           "  --port N              \"TCP/IP PORT\" of the keycard system (required)\n"
           "  --server HOST         \"TCP/IP SERVER\" (default 127.0.0.1)\n"
           "  --comm-dll PATH       \"COMM DLL\" (default: kc_comm_tcp beside kc_harness)\n"
           "  --timeout S           \"TIMEOUT\", answer wait after a KD in seconds (default 3)\n"
           "  --timeout-kr S        \"TIMEOUT KR\", answer wait after a KR (default 3)\n"
           "  --timeout-init S      \"TIMEOUT INIT\" (default: not delivered, module uses 5)\n"
           "  --retry N             \"RETRY\" (default: not delivered, module uses 3)\n"
           "  --freq N              \"FREQ\" (default 0: no pause before each fetch)\n"
           "  --param NAME=VALUE    any protocol parameter; repeatable; replaces the\n"
           "                        value of an option above with the same name\n"
           "  --databases N         serve N databases, requests spread round-robin (1-32)\n"
           "  --timeout-s S         give up waiting for the requests after S s (default 120)\n"
           "  --json                print the outcomes as JSON lines\n"
           "  --print-log-paths     print the paths of today's event log and its index,\n"
           "                        as the module names them here, and exit\n"
           "  --version, --help\n"
           "\n"
           "Request file: one request per line, e.g.\n"
           "  KRN room=101 keys=2 arrival=2024-12-19 departure=2024-12-21T11:00 options=1,3\n"
           "  KD room=101 keys=1 expect=failed\n"
           "Types KRN, KRD, KRO, KD; fields room (required), keys (1-99, default 1), arrival,\n"
           "departure, options (1-20; not for KD), expect (completed or failed). '#' starts\n"
           "a comment.\n"
           "\n"
           "Exit status: 0 every request ended as expected; 1 a request did not, was lost,\n"
           "or a line was malformed; 2 usage error; 3 the module could not be loaded or\n"
           "started; 4 the module broke a rule of the host interface; 130 interrupted.\n";
}

Command parseCommandLine(const std::vector<std::string>& args,
                         const std::string& harnessDirectory) {
    Command command;
    HarnessOptions& options = command.options;
    ParameterList named = {
        {"COMM DLL", harnessDirectory + libraryFileName("kc_comm_tcp")},
        {"TCP/IP SERVER", "127.0.0.1"},
    };
    ParameterList passed;
    std::vector<std::string> positional;
    auto usage = [&](std::string error) {
        command.kind = CommandKind::UsageError;
        command.error = std::move(error);
        return command;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool hasValue = false;
        if (arg.compare(0, 2, "--") == 0) {
            std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                arg = arg.substr(0, equals);
                hasValue = true;
            }
        }
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            return true;
        };

        if (arg == "--help" || arg == "-h") {
            command.kind = CommandKind::Help;
            return command;
        }
        if (arg == "--version") {
            command.kind = CommandKind::Version;
            return command;
        }
        if (arg == "--print-log-paths") {
            command.kind = CommandKind::PrintLogPaths;
            return command;
        }
        if (arg == "--json") {
            options.json = true;
            continue;
        }
        const ParameterOption* parameterOption = nullptr;
        for (const auto& candidate : kParameterOptions) {
            if (arg == candidate.option) parameterOption = &candidate;
        }
        if (parameterOption != nullptr) {
            if (!takeValue()) return usage(arg + " needs a value");
            bool numeric = parameterOption->min != 0 || parameterOption->max != 0;
            if (numeric && !isInteger(value, parameterOption->min, parameterOption->max)) {
                return usage(arg + " " + value + ": not a whole number from " +
                             std::to_string(parameterOption->min) + " to " +
                             std::to_string(parameterOption->max));
            }
            if (value.empty()) return usage(arg + " needs a value");
            setParameter(named, parameterOption->parameter, value);
        } else if (arg == "--param") {
            if (!takeValue()) return usage("--param needs NAME=VALUE");
            std::size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0) {
                return usage("--param " + value + ": expected NAME=VALUE");
            }
            setParameter(passed, value.substr(0, equals), value.substr(equals + 1));
        } else if (arg == "--module") {
            if (!takeValue() || value.empty()) return usage("--module needs a path");
            options.modulePath = value;
        } else if (arg == "--databases") {
            long n = 0;
            if (!takeValue() || !isInteger(value, 1, 32, &n)) {
                return usage("--databases needs a number from 1 to 32");
            }
            options.databases = static_cast<int>(n);
        } else if (arg == "--timeout-s") {
            long n = 0;
            if (!takeValue() || !isInteger(value, 1, 86400, &n)) {
                return usage("--timeout-s needs a number of seconds from 1 to 86400");
            }
            options.timeoutSeconds = static_cast<int>(n);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }

    if (positional.empty()) return usage("no request file given");
    if (positional.size() > 1) return usage("more than one request file given: " + positional[1]);
    options.requestFile = positional[0];
    if (options.modulePath.empty()) {
        options.modulePath = harnessDirectory + libraryFileName("kc_protocol");
    }

    // Defaults that keep a lost answer from hanging the run, then FREQ 0 so
    // the requests go without the module's default pause of 100 ms each.
    ParameterList defaults = {{"TIMEOUT", "3"}, {"TIMEOUT KR", "3"}, {"FREQ", "0"}};
    for (const auto& parameter : defaults) {
        bool given = false;
        for (const auto& existing : named) {
            given = given || sameName(existing.first, parameter.first);
        }
        if (!given) named.push_back(parameter);
    }
    for (const auto& parameter : passed) setParameter(named, parameter.first, parameter.second);

    bool hasPort = false;
    for (const auto& parameter : named) {
        if (parameter.first.size() > kMaxParameterName) {
            return usage("parameter name longer than 80 characters: " + parameter.first);
        }
        if (parameter.second.size() > kMaxParameterValue) {
            return usage("value of \"" + parameter.first + "\" is longer than 255 characters");
        }
        hasPort = hasPort || sameName(parameter.first, "TCP/IP PORT");
    }
    if (!hasPort) return usage("--port is required (the keycard system's TCP port)");
    options.parameters = named;
    command.kind = CommandKind::Run;
    return command;
}

}  // namespace kc::harness
