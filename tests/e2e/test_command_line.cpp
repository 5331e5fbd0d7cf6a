// The program without its window, as deployment tools run it: the simulated-
// host KelvoFWUpdate with arguments, on machine files, read back through its
// exit code, its standard output and error, its report, log and history.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/e2e_fixture.h"

using nlohmann::json;

namespace {

// Filled by Run once the process has ended: the exit code, plus the whole of its standard output
// and standard error as read back from the files they were redirected to.
struct CliResult {
    DWORD code = 0;
    std::string out;
    std::string err;
};

// One computer: a scratch folder with the machine file, the temporary folder
// and the user's local application data; commands run one after another or
// side by side on it.
class CliComputer {
public:
    // The host lines go in just after the first "[host]\n" header, where 7 is that header's
    // length. With no such section, one is put in front: host "power = battery 10" gives
    // "[host]\npower = battery 10\n\n" followed by the machine text. An empty host leaves the text
    // as it was. The appdata folder is made here so the program finds a LOCALAPPDATA that exists.
    explicit CliComputer(const std::string &machine, const std::string &host = {})
        : folder_(L"kelvo-cli")
    {
        std::string text = kd::ReadFileBytes(e2e::MachineSource(machine));
        // Host lines join the machine's own [host] section, or make one.
        const size_t section = text.find("[host]\n");
        if (!host.empty() && section != std::string::npos)
            text.insert(section + 7, host + "\n");
        else if (!host.empty())
            text = "[host]\n" + host + "\n\n" + text;
        kd::WriteFileBytes(Machine(), text);
        CreateDirectoryW(AppData().c_str(), nullptr);
    }

    std::wstring Machine() const { return folder_.File(L"machine.ini"); }
    std::wstring AppData() const { return folder_.File(L"appdata"); }
    std::wstring File(const std::wstring &name) const { return folder_.File(name); }
    // Lies under the folder passed as LOCALAPPDATA, so the program's log and history land here for
    // the tests to read.
    std::wstring DataFolder() const { return AppData() + L"\\Kelvo\\FWUpdate"; }

    // Each launch writes to its own out-/err- files named by tag, so runs on one computer never
    // overwrite each other's output. TEMP and TMP point at the scratch folder so that Leftovers
    // can see any temporary files. KELVO_SIM_MACHINE hands over the machine file.
    kd::LaunchOptions Options(const std::vector<std::wstring> &args, const std::wstring &tag)
    {
        kd::LaunchOptions options;
        options.program = e2e::SimProgram();
        options.directory = folder_.path();
        options.output_path = folder_.File(L"out-" + tag + L".txt");
        options.error_path = folder_.File(L"err-" + tag + L".txt");
        options.arguments = args;
        options.environment = {
            {L"TEMP", folder_.path()},
            {L"TMP", folder_.path()},
            {L"LOCALAPPDATA", AppData()},
            {L"KELVO_SIM_MACHINE", Machine()},
        };
        return options;
    }

    // The tag comes from a per-computer counter, so the first run writes out-1.txt and err-1.txt.
    // The files are read only after the exit wait, so the output is complete.
    CliResult Run(const std::vector<std::wstring> &args)
    {
        const std::wstring tag = std::to_wstring(++runs_);
        kd::Process process(Options(args, tag));
        CliResult result;
        result.code = process.WaitExit(kd::Ms(120000));
        result.out = kd::ReadFileBytes(folder_.File(L"out-" + tag + L".txt"));
        result.err = kd::ReadFileBytes(folder_.File(L"err-" + tag + L".txt"));
        return result;
    }

    // Looks in the scratch folder, which every run used as TEMP. An empty result means no
    // temporary file matching either pattern was left behind.
    std::vector<std::wstring> Leftovers() const
    {
        std::vector<std::wstring> files = kd::FilesIn(folder_.path(), L"wCL*.tmp");
        for (const std::wstring &f : kd::FilesIn(folder_.path(), L"VD4*.tmp"))
            files.push_back(f);
        return files;
    }

private:
    kd::ScratchFolder folder_;
    int runs_ = 0;
};

// Returns the first entry whose "drive" equals number. If there is none, it throws with the whole
// array in the message, so the failing test shows what was listed.
const json &Drive(const json &drives, int number)
{
    for (const json &d : drives)
        if (d.at("drive") == number)
            return d;
    throw std::runtime_error("drive " + std::to_string(number) + " not in " + drives.dump());
}

// Every test in this fixture and in CommandLineRefusal is skipped when the build has no
// simulated-host program.
class CommandLine : public testing::Test {
protected:
    void SetUp() override
    {
        if (e2e::SimProgram().empty())
            GTEST_SKIP() << "no simulated-host program in this tree";
    }
};

TEST_F(CommandLine, ListJsonGivesTheWindowsRowsAndTheImageEachWouldGet)
{
    CliComputer pc("four_drives");
    const CliResult r = pc.Run({L"--list", L"--json"});
    ASSERT_EQ(0u, r.code) << r.err;
    const json doc = json::parse(r.out);   // nothing but the JSON on standard output
    const json &drives = doc.at("drives");
    ASSERT_EQ(4u, drives.size()) << r.out;
    std::vector<int> order;
    for (const json &d : drives)
        order.push_back(d.at("drive").get<int>());
    EXPECT_EQ(std::vector<int>({1, 2, 3, 4}), order);   // the list's order; disk 0 is not a Kelvo

    const json &first = Drive(drives, 1);
    EXPECT_EQ("\\\\.\\PhysicalDrive1", first.at("path"));
    EXPECT_EQ("Kelvo VD410 USB Device", first.at("name"));
    EXPECT_EQ("VD410", first.at("model"));
    EXPECT_EQ("1TB", first.at("capacity"));
    EXPECT_EQ("KV410A0001", first.at("serial"));
    EXPECT_EQ(json::array({"E:\\"}), first.at("mount"));
    EXPECT_TRUE(first.at("update").is_string());
    EXPECT_NE(std::string::npos, first.at("update").get<std::string>().find("VD410"));
    // The log's console lines went to standard error.
    EXPECT_NE(std::string::npos, r.err.find("opendevice"));
}

TEST_F(CommandLine, ListTextNamesEveryDrive)
{
    CliComputer pc("four_drives");
    const CliResult r = pc.Run({L"--list"});
    ASSERT_EQ(0u, r.code) << r.err;
    for (const char *drive : {"PhysicalDrive1 ", "PhysicalDrive2 ", "PhysicalDrive3 ",
                              "PhysicalDrive4 "})
        EXPECT_NE(std::string::npos, r.out.find(drive)) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("PhysicalDrive0 ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("-> current")) << r.out;
}

TEST_F(CommandLine, UpdateWithAFailingDriveEndsWithCodeOneAndAMatchingReport)
{
    CliComputer pc("four_drives");
    const std::wstring report = pc.File(L"report.json");
    const CliResult r = pc.Run({L"--update", L"--yes", L"--report", report});
    EXPECT_EQ(1u, r.code) << r.out << r.err;
    const json doc = json::parse(kd::ReadFileBytes(report));
    EXPECT_EQ(1, doc.at("exit_code"));
    const json &drives = doc.at("drives");
    ASSERT_EQ(4u, drives.size());
    // Each comparison adds 1 or 0, so with four drives the three counts add up to four only when
    // each outcome is one of the three names.
    int updated = 0, current = 0, failed = 0;
    for (const json &d : drives) {
        const std::string outcome = d.at("outcome");
        updated += outcome == "updated";
        current += outcome == "current";
        failed += outcome == "failed";
        EXPECT_FALSE(d.at("serial").get<std::string>().empty());
        EXPECT_FALSE(d.at("firmware_before").get<std::string>().empty());
        if (outcome == "updated")
            EXPECT_TRUE(d.at("image").is_string());
    }
    EXPECT_EQ(2, updated);
    EXPECT_EQ(1, current);
    EXPECT_EQ(1, failed);
    // One progress line per phase, then the result text.
    EXPECT_NE(std::string::npos, r.out.find("PhysicalDrive1")) << r.out;
    EXPECT_TRUE(pc.Leftovers().empty());

    // A second run sees the new firmware of the drives updated by the first.
    const CliResult again = pc.Run({L"--list", L"--json"});
    ASSERT_EQ(0u, again.code);
    const json listed = json::parse(again.out).at("drives");
    // Uses the first run's report to pick the drives. A null "update" in the new listing means no
    // image is offered to that drive any more.
    for (const json &d : drives)
        if (d.at("outcome") == "updated")
            EXPECT_TRUE(Drive(listed, d.at("drive").get<int>()).at("update").is_null());
}

TEST_F(CommandLine, UpdateOfNamedDrivesOnlyEndsWithCodeZero)
{
    CliComputer pc("four_drives");
    const std::wstring report = pc.File(L"report.json");
    // With --drive 1 only that drive is touched. The report holds one entry, and with no failure
    // the code is 0.
    const CliResult r = pc.Run({L"--update", L"--yes", L"--drive", L"1", L"--report", report});
    EXPECT_EQ(0u, r.code) << r.out << r.err;
    const json drives = json::parse(kd::ReadFileBytes(report)).at("drives");
    ASSERT_EQ(1u, drives.size());
    EXPECT_EQ(1, drives[0].at("drive"));
    EXPECT_EQ("updated", drives[0].at("outcome"));
}

TEST_F(CommandLine, ManualUpdateFromAPackageFile)
{
    CliComputer pc("four_drives");
    const CliResult r = pc.Run(
        {L"--update", L"--yes", L"--drive", L"1", L"--package", e2e::FirmwarePackage()});
    EXPECT_EQ(0u, r.code) << r.out << r.err;

    // Any file that is not a ZIP archive will do here. The run must stop with code 2, and neither
    // run may leave a temporary file.
    kd::WriteFileBytes(pc.File(L"not-a-package.zip"), "these bytes are no ZIP archive");
    const CliResult bad = pc.Run({L"--update", L"--yes", L"--drive", L"2", L"--package",
                                  pc.File(L"not-a-package.zip")});
    EXPECT_EQ(2u, bad.code);
    EXPECT_NE(std::string::npos, bad.err.find("not a firmware package")) << bad.err;
    EXPECT_TRUE(pc.Leftovers().empty());
}

// host defaults to empty, so only a case that sets it, here LowBattery, adds lines to the
// machine's [host] section.
struct Refusal {
    const char *name;
    const char *machine;
    std::vector<std::wstring> args;
    DWORD code;
    const char *says;
    const char *host = "";
};

class CommandLineRefusal : public CommandLine, public testing::WithParamInterface<Refusal> {};

TEST_P(CommandLineRefusal, EndsWithItsCodeAndTouchesNoDrive)
{
    const Refusal &c = GetParam();
    CliComputer pc(c.machine, c.host);
    // The machine file is the simulated drives' state. If it is byte-for-byte unchanged after the
    // run, the refusal reached no drive.
    const std::string before = kd::ReadFileBytes(pc.Machine());
    const CliResult r = pc.Run(c.args);
    EXPECT_EQ(c.code, r.code) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
    // No firmware line was rewritten: nothing was flashed.
    EXPECT_EQ(before, kd::ReadFileBytes(pc.Machine()));
}

// Code 2 covers refused arguments, 3 covers no usable drive and 5 covers the battery check. says
// must be found in standard error.
const Refusal kRefusals[] = {
    {"NoConsent", "four_drives", {L"--update"}, 2, "--yes"},
    {"UnknownOption", "four_drives", {L"--update", L"--yes", L"--force"}, 2, "--force"},
    {"NoKelvoDrive", "no_kelvo", {L"--update", L"--yes"}, 3, "no Kelvo drive"},
    {"NamedDriveNotListed", "four_drives", {L"--update", L"--yes", L"--drive", L"0"}, 3,
     "PhysicalDrive0 is not a listed Kelvo drive"},
    {"LowBattery", "battery", {L"--update", L"--yes"}, 5, "power adapter", "power = battery 10"},
};

INSTANTIATE_TEST_SUITE_P(Cli, CommandLineRefusal, testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CommandLine, ListWithoutDrivesEndsWithCodeThree)
{
    CliComputer pc("no_kelvo");
    const CliResult r = pc.Run({L"--list", L"--json"});
    EXPECT_EQ(3u, r.code);
    // Even with code 3, standard output carries valid JSON with an empty drives array.
    EXPECT_EQ(json::parse(R"({"drives": []})"), json::parse(r.out));
}

TEST_F(CommandLine, SecondUpdateRefusedWhileOneHoldsADrive)
{
    // Two processes on one computer: the first stops mid-download.
    CliComputer pc("held", "object_scope = cli-busy-" + std::to_string(GetCurrentProcessId()));
    // Launched through Options without waiting for exit. The tag "first" names out-first.txt,
    // which the wait below polls.
    kd::Process first(pc.Options({L"--update", L"--yes"}, L"first"));
    // Wait until the first run is writing (its drive holds after 20 chunks).
    kd::WaitUntil("the first run writing", [&] {
        return kd::ReadFileBytes(pc.File(L"out-first.txt")).find("PhysicalDrive1") !=
               std::string::npos;
    });
    // Run blocks until this second process exits, while the first is still held mid-download.
    const CliResult second = pc.Run({L"--update", L"--yes"});
    EXPECT_EQ(4u, second.code) << second.out << second.err;
    EXPECT_NE(std::string::npos, second.err.find("another firmware update is running"));

    // A reply of 1 means the simulator took the command. Only after it lets the held drive go can
    // the first process finish with 0.
    EXPECT_EQ(1, kd::SimControl(first.id(), "release 1"));
    EXPECT_EQ(0u, first.WaitExit(kd::Ms(120000)));
    // Once the first has ended, an update may run again.
    EXPECT_NE(4u, pc.Run({L"--update", L"--yes"}).code);
}

TEST_F(CommandLine, RunsLeaveALogFileAndAHistory)
{
    CliComputer pc("four_drives");
    ASSERT_EQ(0u, pc.Run({L"--update", L"--yes", L"--drive", L"1"}).code);
    // The log lives under DataFolder, which is derived from the LOCALAPPDATA this computer passes
    // in.
    const std::string log = kd::ReadFileBytes(pc.DataFolder() + L"\\logs\\KelvoFWUpdate.log");
    EXPECT_NE(std::string::npos, log.find("program start...")) << log;
    EXPECT_NE(std::string::npos, log.find("update fw OK")) << log;

    const std::string file = kd::ReadFileBytes(pc.DataFolder() + L"\\history.jsonl");
    // Reads only the first line, because each line of the history file is one JSON entry.
    const json entry = json::parse(file.substr(0, file.find('\n')));
    EXPECT_EQ("KV410A0001", entry.at("serial"));
    EXPECT_EQ("updated", entry.at("outcome"));

    const CliResult history = pc.Run({L"--history"});
    EXPECT_EQ(0u, history.code);
    EXPECT_NE(std::string::npos, history.out.find("KV410A0001  VD410 1TB")) << history.out;
    EXPECT_NE(std::string::npos, history.out.find("updated")) << history.out;
}

TEST_F(CommandLine, HelpListsTheExitCodes)
{
    CliComputer pc("four_drives");
    const CliResult r = pc.Run({L"--help"});
    EXPECT_EQ(0u, r.code);
    // The help text must list code 4, the code the busy refusal above ends with.
    EXPECT_NE(std::string::npos, r.out.find("4  another update is running on this computer"));
}

}  // namespace
