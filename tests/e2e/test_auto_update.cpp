// The automatic update of the simulated-host KelvoFWUpdate, driven through
// its window from outside: the rows it lists, the result box it shows, the
// drives it ejects, and what the simulated drives keep for the next run.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/sim_run.h"
#include "window/ui_texts.h"
#include "update/update_guard.h"
#include "update/update_texts.h"

#ifdef KELVO_E2E_SIM_PROGRAM

namespace {

using e2e::Language;
using e2e::SimRun;

std::vector<kd::Row> RowsWithout(const std::vector<kd::Row> &rows, const kd::Machine &machine,
                                 kd::Expect outcome)
{
    std::vector<kd::Row> kept;
    const std::vector<const kd::MachineDisk *> listed = kd::ListedDisks(machine);
    for (size_t i = 0; i < rows.size(); ++i)
        if (listed[i]->expect != outcome)
            kept.push_back(rows[i]);
    return kept;
}

// The machine as the next run sees it: the drives that took their image
// now run the newest firmware.
kd::Machine AfterUpdate(kd::Machine machine)
{
    for (kd::MachineDisk &disk : machine.disks)
        if (disk.expect == kd::Expect::Success)
            disk.expect = kd::Expect::Latest;
    return machine;
}

class FourDriveRun : public ::testing::TestWithParam<Language> {};

TEST_P(FourDriveRun, UpdatesTwoDrivesEjectsThemAndTheNextRunFindsThemCurrent)
{
    const LANGID language = GetParam().id;
    const bool zh = language == kChineseUiLanguage;
    SimRun run("four_drives", language);
    kd::UpdaterApp &app = run.app();
    const kd::Machine machine = run.machine();
    const std::vector<kd::Row> rows = kd::ExpectedRows(machine);
    ASSERT_EQ(4u, rows.size());

    EXPECT_TRUE(kd::RowsMatch(rows, app.Rows())) << "expected\n" << kd::Describe(rows)
                                                 << "listed\n" << kd::Describe(app.Rows());
    EXPECT_TRUE(app.ButtonEnabled());
    EXPECT_EQ(std::wstring(kUpdateButtonText.pick(zh)), kd::WindowText(app.button()));
    EXPECT_EQ(std::wstring(kStatusText.pick(zh)), app.Status());

    const kd::MessageBoxView result = e2e::RunAutoUpdate(app, language);
    EXPECT_EQ(kd::ExpectedAutoResult(machine, language), result.text);
    e2e::CloseBox(result);

    // The two updated drives were ejected; the list follows their removal.
    const std::vector<kd::Row> left = RowsWithout(rows, machine, kd::Expect::Success);
    app.WaitRowCount(int(left.size()));
    EXPECT_TRUE(kd::RowsMatch(left, app.Rows())) << kd::Describe(app.Rows());
    EXPECT_TRUE(e2e::EnabledAfterTheRun(app));
    EXPECT_EQ(0u, app.Exit());
    EXPECT_TRUE(run.LeftoverLibraries().empty());

    // Only the drives that verified their image keep new firmware.
    const kd::Machine after = run.machine();
    for (size_t i = 0; i < machine.disks.size(); ++i) {
        const kd::MachineDisk &before = machine.disks[i];
        SCOPED_TRACE("disk " + std::to_string(before.number));
        if (before.expect == kd::Expect::Success)
            EXPECT_NE(before.firmware, after.disks[i].firmware);
        else
            EXPECT_EQ(before.firmware, after.disks[i].firmware);
    }

    // A second run on the same machine lists them with their new firmware,
    // as already current.
    run.Start();
    const kd::Machine second = AfterUpdate(run.machine());
    run.app().WaitRowCount(int(kd::ExpectedRows(second).size()));
    EXPECT_TRUE(kd::RowsMatch(kd::ExpectedRows(second), run.app().Rows()))
        << kd::Describe(run.app().Rows());
    const kd::MessageBoxView again = e2e::RunAutoUpdate(run.app(), language);
    EXPECT_EQ(kd::ExpectedAutoResult(second, language), again.text);
    e2e::CloseBox(again);
    EXPECT_EQ(0u, run.app().Exit());
}

INSTANTIATE_TEST_SUITE_P(Languages, FourDriveRun, ::testing::Values(e2e::kEnglish, e2e::kChinese),
                         [](const auto &info) { return std::string(info.param.name); });

// Runs in which no drive takes an image: nothing is ejected or persisted.
struct NoChangeCase {
    const char *name;
    const char *machine;
    Language language;
};
void PrintTo(const NoChangeCase &c, std::ostream *os) { *os << c.name; }

class RunWithoutUpdates : public ::testing::TestWithParam<NoChangeCase> {};

TEST_P(RunWithoutUpdates, ReportsEveryDriveAndChangesNothing)
{
    const NoChangeCase &c = GetParam();
    SimRun run(c.machine, c.language.id);
    const std::string file_before = kd::ReadFileBytes(run.machine_path());
    const kd::Machine machine = run.machine();
    const std::vector<kd::Row> rows = kd::ExpectedRows(machine);
    EXPECT_TRUE(kd::RowsMatch(rows, run.app().Rows())) << kd::Describe(run.app().Rows());

    const kd::MessageBoxView result = e2e::RunAutoUpdate(run.app(), c.language.id);
    EXPECT_EQ(kd::ExpectedAutoResult(machine, c.language.id), result.text);
    e2e::CloseBox(result);

    EXPECT_TRUE(kd::RowsMatch(rows, run.app().Rows())) << kd::Describe(run.app().Rows());
    EXPECT_EQ(0u, run.app().Exit());
    EXPECT_EQ(file_before, kd::ReadFileBytes(run.machine_path()));
    // Neither the library nor any image file is left in the temporary folder.
    EXPECT_TRUE(kd::FilesIn(run.folder().path(), L"*.tmp").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Machines, RunWithoutUpdates,
    ::testing::Values(NoChangeCase{"OneCurrentDriveEnglish", "up_to_date_one", e2e::kEnglish},
                      NoChangeCase{"OneCurrentDriveChinese", "up_to_date_one", e2e::kChinese},
                      NoChangeCase{"ThreeCurrentDrivesEnglish", "up_to_date_many", e2e::kEnglish},
                      NoChangeCase{"ThreeCurrentDrivesChinese", "up_to_date_many", e2e::kChinese},
                      NoChangeCase{"FailuresEnglish", "failures", e2e::kEnglish},
                      NoChangeCase{"FailuresChinese", "failures", e2e::kChinese}),
    [](const auto &info) { return std::string(info.param.name); });

// Ejection after a successful update: the disk node, else its parent.
struct EjectCase {
    const char *name;
    const char *machine;
    const char *log_line;    // what the program reports on standard output or error
    bool row_stays;
};
void PrintTo(const EjectCase &c, std::ostream *os) { *os << c.name; }

class EjectAfterUpdate : public ::testing::TestWithParam<EjectCase> {};

TEST_P(EjectAfterUpdate, EjectsTheDiskOrItsParentAndTheListFollows)
{
    const EjectCase &c = GetParam();
    SimRun run(c.machine, e2e::kEnglish.id);
    ASSERT_EQ(1, kd::ListRowCount(run.app().list()));

    const kd::MessageBoxView result = e2e::RunAutoUpdate(run.app(), e2e::kEnglish.id);
    EXPECT_EQ(kd::ExpectedAutoResult(run.machine(), e2e::kEnglish.id), result.text);
    e2e::CloseBox(result);

    if (c.row_stays) {
        // A refresh shows the disk is still there.
        run.app().Command(kCmdRefresh);
        kd::WaitUntil("the refreshed list", [&] { return kd::ListRowCount(run.app().list()) == 1; });
    } else {
        run.app().WaitRowCount(0);
        EXPECT_FALSE(run.app().ButtonEnabled());
    }
    EXPECT_EQ(0u, run.app().Exit());
    const std::string output = run.Output();
    EXPECT_NE(std::string::npos, output.find(c.log_line)) << output;
    for (const char *other : {"Eject successful (disk node)!", "Eject successful!", "Eject failed"})
        if (std::string(other) != c.log_line)
            EXPECT_EQ(std::string::npos, output.find(other)) << other;
}

INSTANTIATE_TEST_SUITE_P(
    Vetoes, EjectAfterUpdate,
    ::testing::Values(EjectCase{"DiskNode", "eject_disk", "Eject successful (disk node)!", false},
                      EjectCase{"ParentWhenDiskVetoes", "eject_parent", "Eject successful!", false},
                      EjectCase{"NeitherNode", "eject_refused", "Eject failed", true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SecondUpdate, IsRefusedWhileOneRunsAndTheRunStillEnds)
{
    const LANGID language = e2e::kEnglish.id;
    SimRun run("held", language);
    kd::UpdaterApp &app = run.app();
    kd::SelectListRows(app.process().handle(), app.list(), {0});

    PostMessageW(app.main(), WM_COMMAND, MAKEWPARAM(kCmdUpdate, BN_CLICKED), LPARAM(app.button()));
    kd::PressButton(app.WaitBox("the confirmation box").window, IDOK);
    kd::WaitUntil("the window to be disabled by the run", [&] { return !app.MainEnabled(); });
    // (Whether a box closed during the run leaves the window disabled is
    // checked with the refusals of the running update.)

    // Both update commands are refused while the download runs.
    for (int command : {kCmdUpdate, kCmdFwDownload}) {
        SCOPED_TRACE("command " + std::to_string(command));
        app.Command(command);
        const kd::MessageBoxView busy = app.WaitBox("the busy box");
        EXPECT_EQ(L"A firmware update is already running. Please wait until it has finished.",
                  busy.text);
        EXPECT_EQ(std::wstring(kUpdateResultTitle), busy.title);
        e2e::CloseBox(busy);
    }

    EXPECT_EQ(1, kd::SimControl(app.id(), "release 1"));
    const kd::MessageBoxView result = app.WaitBox("the result box", kd::Ms{60000});
    EXPECT_EQ(kd::ExpectedAutoResult(run.machine(), language), result.text);
    e2e::CloseBox(result);
    EXPECT_TRUE(e2e::EnabledAfterTheRun(app));
    EXPECT_EQ(0u, app.Exit());
}

}  // namespace

#endif
