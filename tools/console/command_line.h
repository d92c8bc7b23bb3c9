// One convention for the command lines of the tools, the soak and the bench
// programs, on CLI11: "--name VALUE" or "--name=VALUE", --help printed from
// the same definitions that parse, and every error as one line
// "PROGRAM: TEXT" and a pointer to --help, with exit code 2.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace kc::console {

constexpr int kUsageErrorExit = 2;

enum class Parsed { Go, Help, Error };

// Parses args (without the program name) into app's options. Help: --help
// was given; Error: *error (when given) holds what was wrong. Prints nothing.
Parsed parseArguments(CLI::App& app, const std::vector<std::string>& args,
                      std::string* error = nullptr);

// parseArguments, printing as every program does: the help on standard
// output, an error on standard error. -1: go on; otherwise the exit code
// (0 after --help, kUsageErrorExit after an error).
int parseOrExit(CLI::App& app, const std::vector<std::string>& args);

// The error line of every program, with its pointer to --help.
std::string usageErrorText(const std::string& program, const std::string& error);

}  // namespace kc::console
