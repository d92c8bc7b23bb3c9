/*
 * Turns the command line into a Command that says what to do and, for a run, carries the complete
 * options. One set of definitions serves both parsing and the help text. parseCommandLine settles
 * help, errors, version and log paths first. It then builds the parameter list in layers: the
 * built-in library and server, the named options, defaults for names still absent, and last the
 * --param values. Length limits and the required port are checked on the merged list, so they hold
 * wherever a value came from.
 */
#include "harness/harness_options.h"

#include <map>

#include "common/text.h"
#include "console/command_line.h"

namespace kc::harness {
namespace {

// The lengths the module's parameter buffers take.
constexpr std::size_t kMaxParameterName = 80;
constexpr std::size_t kMaxParameterValue = 255;

bool sameName(const std::string& a, const std::string& b) {
    return text::equalIgnoringCase(a.c_str(), b.c_str());
}

// Keeps one entry per name, compared without regard to case. A replaced value stays at its old
// position under its first spelling: setting "timeout" to 9 after "TIMEOUT" 3 leaves "TIMEOUT" 9.
// A new name goes to the end, which fixes the order of delivery.
void setParameter(ParameterList& list, const std::string& name, const std::string& value) {
    for (auto& parameter : list) {
        if (sameName(parameter.first, name)) {
            parameter.second = value;
            return;
        }
    }
    list.emplace_back(name, value);
}

// The options, defined once for parsing and for --help.
struct Definitions {
    CLI::App app{"Serves the key requests of REQUEST_FILE through the protocol module, as a host\n"
                 "program does, and prints how each one ended.",
                 "kc_harness"};
    // Each named option with the parameter it sets; parseCommandLine finds the pair again by
    // comparing the option's pointer.
    std::vector<std::pair<CLI::Option*, const char*>> parameterOptions;
    CLI::Option* param = nullptr;
    std::vector<std::string> positional;
    bool version = false;
    bool printLogPaths = false;
};

// The app keeps references to members of d and options, so both must stay in place until parsing
// is done.
void define(Definitions& d, HarnessOptions& options) {
    CLI::App& app = d.app;
    app.footer(
        "Request file: one request per line, e.g.\n"
        "  KRN room=101 keys=2 arrival=2024-12-19 departure=2024-12-21T11:00 options=1,3\n"
        "  KD room=101 keys=1 expect=failed\n"
        "Types KRN, KRD, KRO, KD; fields room (required), keys (1-99, default 1), arrival,\n"
        "departure, options (1-20; not for KD), expect (completed or failed). '#' starts\n"
        "a comment.\n"
        "\n"
        "Exit status: 0 every request ended as expected; 1 a request did not, was lost,\n"
        "or a line was malformed; 2 usage error; 3 the module could not be loaded or\n"
        "started; 4 the module broke a rule of the host interface; 130 interrupted.");
    // Bound to a list, not to a single string, so that a second file name reaches
    // parseCommandLine, which names it in its error.
    app.add_option("REQUEST_FILE", d.positional, "the key requests to serve");
    // An empty path is refused during parsing, so an empty modulePath afterwards means that the
    // option was not given.
    app.add_option("--module", options.modulePath,
                   "protocol module (default: kc_protocol beside kc_harness)")
        ->type_name("PATH")
        ->check(CLI::Validator([](std::string& v) { return v.empty() ? "needs a path" : ""; },
                               "", "non-empty"));
    struct Named {
        const char* option;
        const char* parameter;
        const char* type;
        const char* help;
        CLI::Validator check;
    };
    const Named named[] = {
        {"--port", "TCP/IP PORT", "N", "\"TCP/IP PORT\" of the keycard system (required)",
         CLI::Range(1, 65535)},
        {"--server", "TCP/IP SERVER", "HOST", "\"TCP/IP SERVER\" (default 127.0.0.1)",
         CLI::Validator()},
        {"--comm-dll", "COMM DLL", "PATH", "\"COMM DLL\" (default: kc_comm_tcp beside kc_harness)",
         CLI::Validator()},
        {"--timeout", "TIMEOUT", "S", "\"TIMEOUT\", answer wait after a KD in seconds (default 3)",
         CLI::Range(-1, 86400)},
        {"--timeout-kr", "TIMEOUT KR", "S", "\"TIMEOUT KR\", answer wait after a KR (default 3)",
         CLI::Range(-1, 86400)},
        {"--timeout-init", "TIMEOUT INIT", "S",
         "\"TIMEOUT INIT\" (default: not delivered, module uses 5)", CLI::Range(-1, 86400)},
        {"--retry", "RETRY", "N", "\"RETRY\" (default: not delivered, module uses 3)",
         CLI::Range(-1000, 1000)},
        {"--freq", "FREQ", "N", "\"FREQ\" (default 0: no pause before each fetch)",
         CLI::Range(-1000000, 1000000)},
    };
    for (const Named& n : named) {
        // TakeAll lets an option be repeated; all its values are kept, and setParameter later
        // makes the last one win.
        CLI::Option* option = app.add_option(n.option, n.help)
                                  ->type_name(n.type)
                                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                                  ->check(CLI::Validator(
                                      [](std::string& v) { return v.empty() ? "needs a value" : ""; },
                                      "", "non-empty"));
        // A default-constructed Validator has an empty description. That marks the options without
        // a range, such as --server, which get the non-empty check alone.
        if (!n.check.get_description().empty()) option->check(n.check);
        d.parameterOptions.emplace_back(option, n.parameter);
    }
    d.param = app.add_option("--param",
                             "any protocol parameter; repeatable; replaces the value of an "
                             "option above with the same name")
                  ->type_name("NAME=VALUE")
                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                  ->check(CLI::Validator(
                      [](std::string& v) {
                          // An '=' at position 0 would mean an empty name and is refused. An empty
                          // value is accepted, so "RETRY=" passes.
                          std::size_t equals = v.find('=');
                          return equals == std::string::npos || equals == 0 ? "expected NAME=VALUE"
                                                                            : "";
                      },
                      "", "NAME=VALUE"));
    app.add_option("--databases", options.databases,
                   "serve N databases, requests spread round-robin")
        ->type_name("N")
        ->check(CLI::Range(1, 32));
    app.add_option("--timeout-s", options.timeoutSeconds,
                   "give up waiting for the requests after S s (default 120)")
        ->type_name("S")
        ->check(CLI::Range(1, 86400));
    app.add_flag("--json", options.json, "print the outcomes as JSON lines");
    app.add_flag("--print-log-paths", d.printLogPaths,
                 "print the paths of today's event log and its index, as the module names "
                 "them here, and exit");
    app.add_flag("--version", d.version, "print the version and exit");
}

}  // namespace

// Nothing is parsed here; the local options only give define variables to bind to.
std::string usageText() {
    Definitions d;
    HarnessOptions options;
    define(d, options);
    return d.app.help();
}

Command parseCommandLine(const std::vector<std::string>& args,
                         const std::string& harnessDirectory) {
    Command command;
    HarnessOptions& options = command.options;
    Definitions d;
    define(d, options);
    auto usage = [&](std::string error) {
        command.kind = CommandKind::UsageError;
        command.error = std::move(error);
        return command;
    };
    switch (console::parseArguments(d.app, args, &command.error)) {
        case console::Parsed::Help:
            command.kind = CommandKind::Help;
            return command;
        case console::Parsed::Error:
            // The kind is still UsageError, the initial value in Command, and parseArguments was
            // handed command.error for the text.
            return command;
        case console::Parsed::Go:
            break;
    }
    // Version and log paths are answered before the request file and the port are looked at, so
    // both work without them. With both flags given, the version wins.
    if (d.version) {
        command.kind = CommandKind::Version;
        return command;
    }
    if (d.printLogPaths) {
        command.kind = CommandKind::PrintLogPaths;
        return command;
    }

    // The named options in the order given, each replacing an earlier value
    // of its parameter; --param values after them.
    ParameterList named = {
        {"COMM DLL", harnessDirectory + libraryFileName("kc_comm_tcp")},
        {"TCP/IP SERVER", "127.0.0.1"},
    };
    // Counts the values of each option already used. parse_order names an option again for each
    // time it was given, while results() holds all its values together. For "--port 1 --retry 2
    // --port 5" the port is met twice and takes results 0 and 1, so 5 remains.
    std::map<const CLI::Option*, std::size_t> taken;
    for (const CLI::Option* option : d.app.parse_order()) {
        for (const auto& parameterOption : d.parameterOptions) {
            if (parameterOption.first != option) continue;
            const std::string& value = option->results().at(taken[option]++);
            setParameter(named, parameterOption.second, value);
        }
    }
    ParameterList passed;
    for (const std::string& value : d.param->results()) {
        // The check on --param has made sure of an '=' after a non-empty name. The split is at the
        // first one, so "X=a=b" gives X the value "a=b".
        std::size_t equals = value.find('=');
        setParameter(passed, value.substr(0, equals), value.substr(equals + 1));
    }

    if (d.positional.empty()) return usage("no request file given");
    if (d.positional.size() > 1) {
        return usage("more than one request file given: " + d.positional[1]);
    }
    options.requestFile = d.positional[0];
    if (options.modulePath.empty()) {
        options.modulePath = harnessDirectory + libraryFileName("kc_protocol");
    }

    // Defaults that keep a lost answer from hanging the run, then FREQ 0 so
    // the requests go without the module's default pause of 100 ms each.
    ParameterList defaults = {{"TIMEOUT", "3"}, {"TIMEOUT KR", "3"}, {"FREQ", "0"}};
    // A default is added only when no named option has set the parameter. The --param values are
    // not consulted yet: with "--param FREQ=50" the default 0 is added here and replaced by 50 in
    // the merge below.
    for (const auto& parameter : defaults) {
        bool given = false;
        for (const auto& existing : named) {
            given = given || sameName(existing.first, parameter.first);
        }
        if (!given) named.push_back(parameter);
    }
    // Merged last, so --param wins wherever it stood on the command line: "--param RETRY=5 --retry
    // 2" delivers 5.
    for (const auto& parameter : passed) setParameter(named, parameter.first, parameter.second);

    // Checked after the merge, so a port given through --param also counts. Exactly 80 and 255
    // characters still pass. The default COMM DLL path is measured too, so a very deep harness
    // directory can end in a usage error here.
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
