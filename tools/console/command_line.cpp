#include "console/command_line.h"

#include "console/os_console.h"

namespace kc::console {

Parsed parseArguments(CLI::App& app, const std::vector<std::string>& args, std::string* error) {
    // One convention on both systems: "/x" is a path, never an option, as
    // CLI11 would read it on Windows.
    app.allow_windows_style_options(false);
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return Parsed::Help;
    } catch (const CLI::ParseError& e) {
        if (error != nullptr) *error = e.what();
        return Parsed::Error;
    }
    return Parsed::Go;
}

int parseOrExit(CLI::App& app, const std::vector<std::string>& args) {
    std::string error;
    switch (parseArguments(app, args, &error)) {
        case Parsed::Go:
            return -1;
        case Parsed::Help:
            writeText(StandardStream::Output, app.help());
            return 0;
        case Parsed::Error:
            break;
    }
    writeText(StandardStream::Error, usageErrorText(app.get_name(), error));
    return kUsageErrorExit;
}

std::string usageErrorText(const std::string& program, const std::string& error) {
    return program + ": " + error + "\n(" + program + " --help lists the options)\n";
}

}  // namespace kc::console
