// The command line: what the user asked for, parsed without touching a drive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/exit_codes.h"

enum class CliCommand { List, Update, History, Help };

struct CliOptions {
    CliCommand command = CliCommand::Help;
    bool json = false;                  // --list --json
    bool yes = false;                   // --update --yes: the user's consent to flash
    std::vector<uint32_t> drives;       // --drive N (repeatable); empty: every listed drive
    std::string package;                // --package FILE.zip (UTF-8); empty: the embedded one
    std::string report;                 // --report FILE.json (UTF-8); empty: none
};

// Either options to run, or the text to print and the code to end with
// (help: code 0 on standard output; a usage error: code 2 on standard error).
struct CliParse {
    std::optional<CliOptions> options;
    ExitCode exit_code = ExitCode::Success;
    std::string message;
};

// Parses the arguments after the program name (UTF-8).
CliParse ParseCommandLine(const std::vector<std::string> &args);

// The help text, with the exit codes.
std::string CliHelpText();
