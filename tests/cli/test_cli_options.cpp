// The command line's arguments: what runs, and what is refused before any
// drive is touched.
#include <gtest/gtest.h>

#include "cli/cli_options.h"

namespace {

// One accepted command line and the options it must parse into.
struct Accepted {
    const char *name;
    std::vector<std::string> args;
    CliCommand command;
    bool json;
    bool yes;
    std::vector<uint32_t> drives;
    std::string package;
    std::string report;
};

// These cases show that --json may come before --list, that a repeated --drive collects its
// numbers in order, that --drive=N is also accepted, and that --package and --report go with a
// single --drive.
const Accepted kAccepted[] = {
    {"List", {"--list"}, CliCommand::List, false, false, {}, "", ""},
    {"ListJson", {"--list", "--json"}, CliCommand::List, true, false, {}, "", ""},
    {"JsonFirst", {"--json", "--list"}, CliCommand::List, true, false, {}, "", ""},
    {"UpdateAll", {"--update", "--yes"}, CliCommand::Update, false, true, {}, "", ""},
    {"UpdateTwoDrives", {"--update", "--yes", "--drive", "2", "--drive", "5"}, CliCommand::Update,
     false, true, {2, 5}, "", ""},
    {"DriveWithEquals", {"--update", "--yes", "--drive=0"}, CliCommand::Update, false, true, {0},
     "", ""},
    {"ManualWithReport",
     {"--update", "--yes", "--drive", "3", "--package", "C:\\fw\\p.zip", "--report", "r.json"},
     CliCommand::Update, false, true, {3}, "C:\\fw\\p.zip", "r.json"},
    {"History", {"--history"}, CliCommand::History, false, false, {}, "", ""},
};

class AcceptedArguments : public testing::TestWithParam<Accepted> {};

// Each case must yield options, with the parser's message shown if it does not, and every field
// must match.
TEST_P(AcceptedArguments, ParseIntoTheirOptions)
{
    const Accepted &c = GetParam();
    const CliParse parse = ParseCommandLine(c.args);
    ASSERT_TRUE(parse.options.has_value()) << parse.message;
    EXPECT_EQ(c.command, parse.options->command);
    EXPECT_EQ(c.json, parse.options->json);
    EXPECT_EQ(c.yes, parse.options->yes);
    EXPECT_EQ(c.drives, parse.options->drives);
    EXPECT_EQ(c.package, parse.options->package);
    EXPECT_EQ(c.report, parse.options->report);
}

// Each instance is named by its case's `name` field.
INSTANTIATE_TEST_SUITE_P(Cli, AcceptedArguments, testing::ValuesIn(kAccepted),
                         [](const auto &info) { return std::string(info.param.name); });

struct Refused {
    const char *name;
    std::vector<std::string> args;
    // The message must contain this piece of text, not match it whole.
    const char *says;   // a piece of the message
};

// These cases show that an update always needs --yes and that exactly one command must be given.
// --json, --yes, --drive and --report are each tied to their own command. 4294967296 is one past
// the largest 32-bit value. A drive named twice is refused, and --package needs exactly one
// --drive.
const Refused kRefused[] = {
    {"NoConsent", {"--update"}, "--yes"},
    {"NoConsentForOneDrive", {"--update", "--drive", "1"}, "--yes"},
    {"NoCommand", {"--json"}, "exactly one of"},
    {"TwoCommands", {"--list", "--update", "--yes"}, "exactly one of"},
    {"JsonWithUpdate", {"--update", "--yes", "--json"}, "--json goes with --list"},
    {"YesWithList", {"--list", "--yes"}, "go with --update"},
    {"DriveWithList", {"--list", "--drive", "1"}, "go with --update"},
    {"UnknownOption", {"--list", "--force"}, "--force"},
    {"Positional", {"--list", "extra"}, "extra"},
    {"DriveNotANumber", {"--update", "--yes", "--drive", "two"}, "--drive"},
    {"DriveNegative", {"--update", "--yes", "--drive", "-1"}, "drive number"},
    {"DriveTooLarge", {"--update", "--yes", "--drive", "4294967296"}, "drive number"},
    {"DriveTwice", {"--update", "--yes", "--drive", "2", "--drive", "2"}, "named twice"},
    {"DriveMissingValue", {"--update", "--yes", "--drive"}, "--drive"},
    {"PackageWithoutDrive", {"--update", "--yes", "--package", "p.zip"}, "one --drive"},
    {"PackageForTwoDrives",
     {"--update", "--yes", "--drive", "1", "--drive", "2", "--package", "p.zip"}, "one --drive"},
    {"ReportWithList", {"--list", "--report", "r.json"}, "go with --update"},
};

class RefusedArguments : public testing::TestWithParam<Refused> {};

// Every refused command line yields no options, exit code 2, the case's piece of text, and a
// pointer to --help.
TEST_P(RefusedArguments, EndWithUsageCodeAndSayWhy)
{
    const Refused &c = GetParam();
    const CliParse parse = ParseCommandLine(c.args);
    EXPECT_FALSE(parse.options.has_value());
    EXPECT_EQ(2, int(parse.exit_code));
    EXPECT_NE(std::string::npos, parse.message.find(c.says)) << parse.message;
    EXPECT_NE(std::string::npos, parse.message.find("--help")) << parse.message;
}

INSTANTIATE_TEST_SUITE_P(Cli, RefusedArguments, testing::ValuesIn(kRefused),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CliHelp, PrintsUsageAndEveryExitCodeWithCodeZero)
{
    // Both spellings must give no options, exit code 0, and a message that holds every usage line
    // and every exit code from 0 to 5.
    for (const char *flag : {"--help", "-h"}) {
        const CliParse parse = ParseCommandLine({flag});
        EXPECT_FALSE(parse.options.has_value());
        EXPECT_EQ(0, int(parse.exit_code));
        for (const char *line :
             {"--list [--json]", "--update --yes [--drive N]", "--package FILE.zip", "--history",
              "  0  every drive updated or already current", "  1  at least one drive failed",
              "  2  usage error, or the package cannot be read",
              "  3  no drive found, or none of the named ones",
              "  4  another update is running on this computer",
              "  5  the computer runs on battery"})
            EXPECT_NE(std::string::npos, parse.message.find(line)) << line;
    }
}

}  // namespace
