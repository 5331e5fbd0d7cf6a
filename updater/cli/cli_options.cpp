/*
 * Turns the arguments after the program name into either options to run or a message with an exit
 * code, without touching any drive. ParseCommandLine registers the flags with CLI11 and lets CLI11
 * reject unknown or malformed arguments. It then checks the combinations itself in a fixed order
 * and returns through UsageError at the first failure. Help is checked before every other rule, so
 * "--help --update" prints the help text with code 0.
 */
#include "cli/cli_options.h"

#include <algorithm>

#include <CLI/CLI.hpp>

namespace {

// Builds a failed parse with no options, the Usage exit code, and a message naming the program,
// the problem and --help. RunCommandLine prints it on standard error because the code is not
// Success.
CliParse UsageError(const std::string &what)
{
    CliParse parse;
    parse.exit_code = ExitCode::Usage;
    parse.message = "KelvoFWUpdate: " + what + "\nRun KelvoFWUpdate --help for the usage.\n";
    return parse;
}

}  // namespace

std::string CliHelpText()
{
    return "Usage:\n"
           "  KelvoFWUpdate                    the updater's window\n"
           "  KelvoFWUpdate --list [--json]    the drives the window would list, and the image\n"
           "                                   of the embedded package each would get\n"
           "  KelvoFWUpdate --update --yes [--drive N]... [--report FILE.json]\n"
           "                                   update every listed drive (or only drives N) from\n"
           "                                   the embedded package; updated drives are ejected\n"
           "  KelvoFWUpdate --update --yes --drive N --package FILE.zip [--report FILE.json]\n"
           "                                   update drive N from a package file\n"
           "  KelvoFWUpdate --history          the updates done on this computer\n"
           "  KelvoFWUpdate --help             this text\n"
           "\n"
           "Flashing needs consent: --update without --yes changes nothing.\n"
           "\n"
           "Exit codes:\n"
           "  0  every drive updated or already current (or the listing printed)\n"
           "  1  at least one drive failed\n"
           "  2  usage error, or the package cannot be read\n"
           "  3  no drive found, or none of the named ones\n"
           "  4  another update is running on this computer\n"
           "  5  the computer runs on battery with too little charge left\n";
}

CliParse ParseCommandLine(const std::vector<std::string> &args)
{
    CLI::App app{"KelvoFWUpdate", "KelvoFWUpdate"};
    app.set_help_flag();   // our own --help, with the exit codes
    bool list = false, update = false, history = false, help = false;
    CliOptions options;
    std::vector<int64_t> drives;
    app.add_flag("--list", list);
    app.add_flag("--update", update);
    app.add_flag("--history", history);
    // This is an ordinary flag because the built-in help flag was removed above. Its value is
    // looked at only after parsing succeeds.
    app.add_flag("-h,--help", help);
    app.add_flag("--json", options.json);
    app.add_flag("--yes", options.yes);
    // allow_extra_args(false) makes each --drive take one value, so two drives need "--drive 1
    // --drive 2". The values are int64, so the range check below, not CLI11, gives the error for
    // -1 or 4294967296.
    app.add_option("--drive", drives)->allow_extra_args(false);
    app.add_option("--package", options.package);
    app.add_option("--report", options.report);

    // CLI11 takes the arguments last one first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        return UsageError(e.what());
    }

    if (help) {
        CliParse parse;
        parse.message = CliHelpText();
        return parse;
    }
    // Exactly one command flag is allowed. None, or two such as "--list --history", gives a usage
    // error.
    const int commands = int(list) + int(update) + int(history);
    if (commands != 1)
        return UsageError("give exactly one of --list, --update, --history");
    if (options.json && !list)
        return UsageError("--json goes with --list");
    // The modifiers of --update are rejected with any other command rather than ignored; for
    // example, "--list --yes" fails.
    if (!update && (options.yes || !drives.empty() || !options.package.empty() ||
                    !options.report.empty()))
        return UsageError("--yes, --drive, --package and --report go with --update");
    // Each value is checked against the uint32 range and for repeats. For "--drive 2 --drive 2", 2
    // counts twice, so the error comes on its first occurrence.
    for (int64_t n : drives) {
        if (n < 0 || n > 0xFFFFFFFFLL)
            return UsageError("--drive takes a drive number (0, 1, 2, ...)");
        if (std::count(drives.begin(), drives.end(), n) > 1)
            return UsageError("drive " + std::to_string(n) + " is named twice");
        options.drives.push_back(uint32_t(n));
    }
    // A package file goes to exactly one drive, so --package with zero or several --drive values
    // fails. This is checked before consent, so "--update --package x.zip" without --yes reports
    // this rule first.
    if (!options.package.empty() && options.drives.size() != 1)
        return UsageError("--package updates one drive: name it with one --drive N");
    // Consent is checked last, so a command that fails another rule reports that rule rather than
    // asking for --yes.
    if (update && !options.yes)
        return UsageError("flashing needs consent: add --yes to update firmware");

    // Exactly one of the three flags is set at this point. Help is never chosen here, since --help
    // returned earlier.
    options.command = list ? CliCommand::List : update ? CliCommand::Update : CliCommand::History;
    CliParse parse;
    parse.options = options;
    return parse;
}
