// The simulated-host flavour as a whole: the built program in bin-sim runs
// on a copy of the demo machine, lists its drives, follows the control
// channel's unplug and plug, and quits with code 0; a broken machine file
// stops it with code 2 and says where.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/updater_app.h"

#ifndef KELVO_SIM_PROGRAM
#error "KELVO_SIM_PROGRAM names the simulated-host KelvoFWUpdate.exe"
#endif

namespace {

constexpr kd::Ms kStartWait{60000};   // Wine may be slow to start a program under load

// The program on a machine file in a scratch folder that is its working and
// temporary folder; what it writes to standard output and error goes to a
// file there, shown when a case fails.
class SimProgram : public ::testing::Test {
protected:
    kd::LaunchOptions Options(const std::string &machine) const
    {
        kd::WriteFileBytes(MachinePath(), machine);
        kd::LaunchOptions options;
        options.program = kd::WindowsPath(KELVO_SIM_PROGRAM);
        options.directory = folder_.path();
        options.output_path = folder_.File(L"output.txt");
        options.environment = {
            {L"KELVO_SIM_MACHINE", MachinePath()},
            {L"TMP", folder_.path()},
            {L"TEMP", folder_.path()},
        };
        return options;
    }
    std::wstring MachinePath() const { return folder_.File(L"machine.ini"); }
    std::string Output() const { return kd::ReadFileBytes(folder_.File(L"output.txt")); }

    // The cases end their program before this runs.
    void TearDown() override
    {
        if (HasFailure())
            std::printf("program output:\n%s\n", Output().c_str());
    }

    kd::ScratchFolder folder_{L"kelvo-simhost"};
};

TEST_F(SimProgram, ListsTheDemoDrivesAndFollowsPlugAndUnplug)
{
    const std::string machine = kd::ReadFileBytes(kd::WindowsPath(KELVO_SIM_DEMO_MACHINE));
    ASSERT_NE(std::string::npos, machine.find("[disk]"));
    kd::UpdaterApp app(Options(machine), kStartWait);
    auto rows = [&] { return kd::ListRowCount(app.list()); };
    // Four Kelvo drives; the system disk is not one of them.
    EXPECT_NO_THROW(app.WaitRowCount(4, kd::Ms{30000})) << rows();

    const HWND control = kd::SimControlWindow(app.id());
    const struct {
        const char *command;
        ULONG_PTR tag;
        LRESULT answer;
        int rows_after;
    } steps[] = {
        {"unplug 2", kd::kSimControlTag, 1, 3},
        {"unplug 2", kd::kSimControlTag, 1, 3},   // already away: done, nothing changes
        {"unplug 0", kd::kSimControlTag, 1, 3},   // the system disk is not listed anyway
        {"plug 2", kd::kSimControlTag, 1, 4},
        {"plug 0", kd::kSimControlTag, 1, 4},
        {"plug 9", kd::kSimControlTag, 0, 4},     // no such disk
        {"eject 1", kd::kSimControlTag, 0, 4},    // no such command
        {"unplug 1", 0x1234, 0, 4},               // not addressed to the simulator
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.command);
        EXPECT_EQ(s.answer, kd::SendCopyData(control, s.tag, s.command));
        EXPECT_NO_THROW(app.WaitRowCount(s.rows_after, kd::Ms{10000})) << rows();
    }

    kd::PostClose(app.main());
    EXPECT_EQ(0u, app.process().WaitExit(kStartWait));
    // Nothing was updated: the machine file is as it was.
    EXPECT_EQ(machine, kd::ReadFileBytes(MachinePath()));
}

TEST_F(SimProgram, BrokenMachineFileStopsWithCodeTwo)
{
    kd::Process process(Options("[host]\nlanguage = 2052\n[disks]\n"));
    // The message box names the file, the line and the reason; press OK.
    const kd::MessageBoxView box =
        kd::WaitMessageBox(process.id(), nullptr, "the machine file's error box", kStartWait);
    EXPECT_EQ(std::wstring(L"KelvoSim"), box.title);
    EXPECT_NE(std::wstring::npos, box.text.find(L"machine.ini:3: unknown section [disks]"))
        << kd::Utf8(box.text);
    kd::PressButton(box.window, IDOK);
    EXPECT_EQ(2u, process.WaitExit(kStartWait));
    const std::string output = Output();
    EXPECT_NE(std::string::npos, output.find("machine.ini:3: unknown section [disks]")) << output;
}

}  // namespace
