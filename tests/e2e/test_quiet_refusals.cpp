// The simulated-host KelvoFWUpdate seen from outside before it writes a
// drive: the drive's volumes quieted before the first chunk and released
// before the eject (the simulator's timeline in the machine's events file),
// the disk the system runs from refused, and no update on a low battery.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "e2e/sim_run.h"
#include "window/ui_texts.h"

#ifdef KELVO_E2E_SIM_PROGRAM

namespace {

using e2e::Language;

// A run of a machine whose [host] section gets `lines` at its top.
class HostRun : public e2e::Run {
public:
    // Rewrites the machine file between UseMachine and Start, so the program is started only after
    // the lines are in place; the inserted lines become the first lines of the [host] section.
    HostRun(const std::string &machine, const std::string &lines) : Run(e2e::SimProgram())
    {
        UseMachine(machine);
        std::string text = kd::ReadFileBytes(machine_path());
        const size_t host = text.find("[host]\n");
        EXPECT_NE(std::string::npos, host) << machine << " has no [host] section";
        // The offset 7 is the length of "[host]\n", so with the header at offset 40 the lines go
        // in at 47, just after its newline.
        text.insert(host + 7, lines);
        kd::WriteFileBytes(machine_path(), text);
        Start();
    }

    // The simulator's timeline lines so far.
    std::vector<std::string> Events() const
    {
        // Rereads the whole events.log on each call, so it returns every line since the start.
        // Lines are split on '\n', and the newline is dropped from each one.
        std::vector<std::string> lines;
        std::istringstream in(kd::ReadFileBytes(folder().File(L"events.log")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

// For example, 1033 gives "language = 1033\n", which HostRun puts at the top of [host].
std::string LanguageLine(LANGID id)
{
    return "language = " + std::to_string(id) + "\n";
}

// Returns the lines from the first one equal to `first` to the end; when no line matches, `it` is
// end() and the result is empty.
std::vector<std::string> From(const std::vector<std::string> &lines, const std::string &first)
{
    auto it = std::find(lines.begin(), lines.end(), first);
    return std::vector<std::string>(it, lines.end());
}

TEST(QuietVolumesEndToEnd, FlushedLockedDismountedBeforeTheFirstChunkAndReleasedBeforeTheEject)
{
    HostRun run("quiet", LanguageLine(e2e::kEnglish.id));
    kd::UpdaterApp &app = run.app();
    const kd::MessageBoxView result = e2e::RunAutoUpdate(app, e2e::kEnglish.id);
    EXPECT_EQ(L"PhysicalDrive1 FW Update Success, Please Replug the Device\n", result.text);
    e2e::CloseBox(result);

    // F is in use: flushed, its lock refused, and the update went on.
    std::vector<std::string> events = From(run.Events(), "open E:");
    // Thirteen lines are expected: the twelve listed below plus the closing eject. On a mismatch,
    // the full unsliced timeline is printed.
    ASSERT_EQ(13u, events.size()) << ::testing::PrintToString(run.Events());
    EXPECT_EQ("eject USBSTOR\\DISK&VEN_KELVO&PROD_VD410&REV_0001\\KV410Q0001&0", events.back());
    events.pop_back();
    // The order shows that E: is flushed, locked and dismounted before the physical drive is
    // opened. F: gets only a flush and a refused lock, with no dismount, yet the first chunk still
    // follows. Both volumes are closed after the drive and before the eject.
    EXPECT_EQ((std::vector<std::string>{"open E:", "flush E:", "lock E:", "dismount E:", "open F:",
                                        "flush F:", "lock refused F:", "open PhysicalDrive1",
                                        "first chunk PhysicalDrive1", "close PhysicalDrive1",
                                        "close E:", "close F:"}),
              events);
    // The drive's firmware string must differ from this value once the run succeeds.
    EXPECT_NE("VD410 1TB V1.4.1 0badc0de", kd::FirmwareOf(run.machine_path(), 1));
    EXPECT_EQ(0u, app.Exit());
}

class SystemDiskEndToEnd : public ::testing::TestWithParam<Language> {};

// Three rows are awaited first, so the update covers drives 1 and 2, which are refused with their
// own lines, and drive 3, which is updated.
TEST_P(SystemDiskEndToEnd, WindowsAndPageFileDrivesAreRefusedWithTheirLines)
{
    const LANGID language = GetParam().id;
    HostRun run("system_disk", LanguageLine(language));
    kd::UpdaterApp &app = run.app();
    app.WaitRowCount(3);
    const kd::MessageBoxView result = e2e::RunAutoUpdate(app, language);
    EXPECT_EQ(language == e2e::kChinese.id
                  ? L"升级失败 PhysicalDrive1 该设备含有Windows系统卷，不能升级\n"
                    L"升级失败 PhysicalDrive2 该设备含有系统页面文件，不能升级\n"
                    L"PhysicalDrive3 升级成功，请断开并重新连接设备使其生效。\n"
                  : L"FW Failed PhysicalDrive1 Holds the Windows System Volume\uFF0CNot Updated\n"
                    L"FW Failed PhysicalDrive2 Holds the System Page File\uFF0CNot Updated\n"
                    L"PhysicalDrive3 FW Update Success, Please Replug the Device\n",
              result.text);
    e2e::CloseBox(result);

    // The run: from drive 3's first volume to its ejection (the list's
    // refresh afterwards opens the drives that stay, to read them).
    std::vector<std::string> events = From(run.Events(), "open E:");
    // rfind(prefix, 0) == 0 is a prefix test that finds the first "eject " line. Everything after
    // it is erased, so the refresh's later opens of the remaining drives are not counted.
    const auto eject = std::find_if(events.begin(), events.end(),
                                    [](const std::string &l) { return l.rfind("eject ", 0) == 0; });
    ASSERT_NE(events.end(), eject) << ::testing::PrintToString(run.Events());
    events.erase(eject + 1, events.end());
    // Within the run, neither refused drive nor any of these volumes may be opened or written.
    for (const char *never : {"open C:", "open D:", "open P:", "open PhysicalDrive1",
                              "open PhysicalDrive2", "first chunk PhysicalDrive1",
                              "first chunk PhysicalDrive2"})
        EXPECT_EQ(events.end(), std::find(events.begin(), events.end(), never)) << never;
    // Only drive 3 is written.
    EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "first chunk PhysicalDrive3"));
    EXPECT_EQ("VD430 1TB V1.0.5 0badc0de", kd::FirmwareOf(run.machine_path(), 1));
    EXPECT_EQ("VD410 512GB V1.4.0 0badc0de", kd::FirmwareOf(run.machine_path(), 2));
    EXPECT_EQ(0u, app.Exit());
}

INSTANTIATE_TEST_SUITE_P(Languages, SystemDiskEndToEnd,
                         ::testing::Values(e2e::kEnglish, e2e::kChinese),
                         [](const auto &info) { return std::string(info.param.name); });

// Each case pairs a power line for the [host] section with the expected outcome: a null refusal
// means the update runs.
struct PowerCase {
    const char *name;
    const char *power;        // the machine's power line
    LANGID language;
    const wchar_t *refusal;   // none: the update runs
};
void PrintTo(const PowerCase &c, std::ostream *os) { *os << c.name; }

class BatteryEndToEnd : public ::testing::TestWithParam<PowerCase> {};

TEST_P(BatteryEndToEnd, UpdateStartsOnlyWithEnoughPower)
{
    const PowerCase &c = GetParam();
    HostRun run("battery", LanguageLine(c.language) + "power = " + c.power + "\n");
    kd::UpdaterApp &app = run.app();
    app.WaitRowCount(1);

    // Covers the ac, battery 80 and unknown cases: a full automatic update that changes drive 1's
    // firmware.
    if (!c.refusal) {
        const kd::MessageBoxView result = e2e::RunAutoUpdate(app, c.language);
        EXPECT_EQ(L"PhysicalDrive1 FW Update Success, Please Replug the Device\n", result.text);
        e2e::CloseBox(result);
        EXPECT_NE("VD410 1TB V1.4.1 0badc0de", kd::FirmwareOf(run.machine_path(), 1));
        EXPECT_EQ(0u, app.Exit());
        return;
    }
    // Both updates refuse before their confirmation.
    kd::SelectListRows(app.process().handle(), app.list(), {0});
    // SCOPED_TRACE tags each failure with the command id. After each refusal box is closed, the
    // window must be enabled again.
    for (int command : {int(kCmdUpdate), int(kCmdFwDownload)}) {
        SCOPED_TRACE(command);
        app.Command(command);
        const kd::MessageBoxView box = app.WaitBox("the low-battery box");
        EXPECT_EQ(L"KelvoFWUpdate", box.title);
        EXPECT_EQ(c.refusal, box.text);
        e2e::CloseBox(box);
        EXPECT_TRUE(app.MainEnabled());
    }
    // Both refusals leave drive 1's firmware as this exact string.
    EXPECT_EQ("VD410 1TB V1.4.1 0badc0de", kd::FirmwareOf(run.machine_path(), 1));
    EXPECT_EQ(0u, app.Exit());
}

// The two battery levels lie on each side of the 25% threshold in the refusal text: 80 runs and 10
// is refused. The refusal is checked under LANGID 1033 (English) and 2052 (Chinese).
INSTANTIATE_TEST_SUITE_P(
    Cases, BatteryEndToEnd,
    ::testing::Values(
        PowerCase{"Adapter", "ac", 1033, nullptr},
        PowerCase{"Battery80", "battery 80", 1033, nullptr},
        PowerCase{"Battery10", "battery 10", 1033,
                  L"The battery is below 25%. Please connect the power adapter before updating "
                  L"the firmware."},
        PowerCase{"Battery10Chinese", "battery 10", 2052,
                  L"电池电量低于25%，请连接电源适配器后再升级固件。"},
        PowerCase{"Unknown", "unknown", 1033, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

#endif
