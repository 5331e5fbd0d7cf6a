// The simulated-host KelvoFWUpdate driven from outside with selected rows:
// the list following disks that come and go, the manual update from a file
// chosen in the real open-file dialog, and CopyInfo's clipboard text.
#include <gtest/gtest.h>

#include "e2e/sim_run.h"
#include "window/copy_info.h"
#include "window/ui_texts.h"
#include "update/update_texts.h"

#ifdef KELVO_E2E_SIM_PROGRAM

namespace {

using e2e::Language;
using e2e::SimRun;

kd::Row RowOf(const kd::Machine &machine, uint32_t number)
{
    kd::Machine one = machine;
    one.disks.clear();
    for (kd::MachineDisk disk : machine.disks)
        if (disk.number == number) {
            disk.present = true;
            one.disks.push_back(disk);
        }
    return kd::ExpectedRows(one).at(0);
}

TEST(DeviceArrivalAndRemoval, RefreshTheList)
{
    SimRun run("hotplug", e2e::kEnglish.id);
    kd::UpdaterApp &app = run.app();
    const kd::Machine machine = run.machine();
    ASSERT_TRUE(kd::RowsMatch({RowOf(machine, 1)}, app.Rows())) << kd::Describe(app.Rows());

    EXPECT_EQ(1, kd::SimControl(app.id(), "plug 2"));
    app.WaitRowCount(2);
    EXPECT_TRUE(kd::RowsMatch({RowOf(machine, 1), RowOf(machine, 2)}, app.Rows()))
        << kd::Describe(app.Rows());

    EXPECT_EQ(1, kd::SimControl(app.id(), "unplug 1"));
    app.WaitRowCount(1);
    EXPECT_TRUE(kd::RowsMatch({RowOf(machine, 2)}, app.Rows())) << kd::Describe(app.Rows());
    EXPECT_TRUE(app.ButtonEnabled());

    EXPECT_EQ(1, kd::SimControl(app.id(), "unplug 2"));
    app.WaitRowCount(0);
    EXPECT_FALSE(app.ButtonEnabled());

    // Unknown disks and commands are refused and change nothing.
    for (const char *bad : {"plug 9", "unplug 9", "eject 1", ""})
        EXPECT_EQ(0, kd::SimControl(app.id(), bad)) << bad;
    EXPECT_EQ(0u, app.Exit());
}

// The manual update of one selected row from a file typed into the open-file
// dialog.
struct ManualCase {
    const char *name;
    Language language;
    int row;
    bool package;                   // the firmware package, else a text file
    UpdateOutcome outcome;          // for the box's text; NoFirmware: the invalid-file box
};
void PrintTo(const ManualCase &c, std::ostream *os) { *os << c.name; }

// Types a path into the open-file dialog's file-name field and presses Open.
void ChooseFile(kd::UpdaterApp &app, const std::wstring &path)
{
    HWND dialog = kd::WaitDialog(app.id(), app.main(), "the open-file dialog");
    // The dialog's one text field: the file name (an edit inside combo boxes).
    HWND name = kd::Descendant(dialog, L"Edit");
    ASSERT_NE(nullptr, name) << "no file-name field in the open-file dialog";
    kd::Send(name, WM_SETTEXT, 0, LPARAM(path.c_str()));
    ASSERT_EQ(path, kd::WindowText(name));
    kd::PressButton(dialog, IDOK);
}

class ManualUpdate : public ::testing::TestWithParam<ManualCase> {};

TEST_P(ManualUpdate, UpdatesTheSelectedDriveFromTheChosenFile)
{
    const ManualCase &c = GetParam();
    SimRun run("manual", c.language.id);
    kd::UpdaterApp &app = run.app();
    const kd::Machine machine = run.machine();
    const std::vector<const kd::MachineDisk *> listed = kd::ListedDisks(machine);
    ASSERT_EQ(2, kd::ListRowCount(app.list()));

    std::wstring file = e2e::FirmwarePackage();
    if (!c.package) {
        file = run.folder().File(L"readme.txt");
        kd::WriteFileBytes(file, "not a firmware package\n");
    }

    kd::SelectListRows(app.process().handle(), app.list(), {c.row});
    app.Command(kCmdFwDownload);
    const kd::MessageBoxView confirm = app.WaitBox("the manual update's confirmation");
    EXPECT_EQ(ManualConfirmText(c.language.id), confirm.text);
    EXPECT_EQ(ManualConfirmCaption(c.language.id), confirm.title);
    kd::PressButton(confirm.window, IDOK);
    ChooseFile(app, file);
    if (HasFatalFailure())
        return;

    const kd::MessageBoxView result = app.WaitBox("the manual update's result", kd::Ms{60000});
    EXPECT_EQ(std::wstring(kUpdateResultTitle), result.title);
    if (c.outcome == UpdateOutcome::NoFirmware) {
        EXPECT_EQ(std::wstring(kInvalidPackageText), result.text);
    } else {
        const auto box = ManualUpdateResultBox(c.outcome, 0, c.language.id);
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(box->text, result.text);
    }
    e2e::CloseBox(result);
    EXPECT_TRUE(e2e::EnabledAfterTheRun(app));

    // Only the chosen drive, and only on success, keeps new firmware.
    for (const kd::MachineDisk *disk : listed) {
        const bool changed = kd::FirmwareOf(run.machine_path(), disk->number) != disk->firmware;
        EXPECT_EQ(disk == listed[size_t(c.row)] && c.outcome == UpdateOutcome::Success, changed)
            << "disk " << disk->number;
    }
    EXPECT_EQ(0u, app.Exit());
    const std::vector<std::wstring> left = kd::FilesIn(run.folder().path(), L"*.tmp");
    EXPECT_TRUE(left.empty()) << "left behind: " << (left.empty() ? "" : kd::Utf8(left.front()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManualUpdate,
    ::testing::Values(
        ManualCase{"SuccessEnglish", e2e::kEnglish, 0, true, UpdateOutcome::Success},
        ManualCase{"SuccessChinese", e2e::kChinese, 0, true, UpdateOutcome::Success},
        ManualCase{"AuthorizationRefused", e2e::kEnglish, 1, true, UpdateOutcome::AuthorizeFailed},
        ManualCase{"NotAPackage", e2e::kEnglish, 0, false, UpdateOutcome::NoFirmware}),
    [](const auto &info) { return std::string(info.param.name); });

// CopyInfo: the selected rows under the Chinese column labels.
class CopyInfoCommand : public ::testing::TestWithParam<std::vector<int>> {};

TEST_P(CopyInfoCommand, PutsTheSelectedRowsOnTheClipboard)
{
    SimRun run("manual", e2e::kEnglish.id);
    kd::UpdaterApp &app = run.app();
    const std::vector<kd::Row> rows = kd::ExpectedRows(run.machine());
    ASSERT_TRUE(kd::RowsMatch(rows, app.Rows())) << kd::Describe(app.Rows());

    std::vector<DeviceRowText> selected;
    for (int row : GetParam()) {
        DeviceRowText text;
        std::copy(rows[size_t(row)].begin(), rows[size_t(row)].end(), text.begin());
        selected.push_back(text);
    }
    const std::wstring expected = CopyInfoText(selected);
    ASSERT_FALSE(expected.empty());

    kd::SelectListRows(app.process().handle(), app.list(), GetParam());
    // Parallel runs take turns with the one clipboard, until their program
    // (its owner) has ended. The program gives up quietly when another
    // process holds the clipboard open, so the command is given again
    // while the text has not arrived.
    // The clipboard is opened only once its contents changed, so that the
    // looks do not keep the program from it.
    const kd::SessionLock clipboard(kd::kClipboardLock);
    std::optional<std::wstring> seen;
    try {
        int polls = 0;
        DWORD looked_at = GetClipboardSequenceNumber();
        kd::WaitUntil("the clipboard to hold the selected rows", [&] {
            if (polls++ % 100 == 0)
                app.Command(kCmdCopyInfo);
            const DWORD sequence = GetClipboardSequenceNumber();
            if (sequence == looked_at)
                return false;
            looked_at = sequence;
            seen = kd::ClipboardText();
            return seen == expected;
        }, kd::Ms{30000});
    } catch (const kd::Error &e) {
        ADD_FAILURE() << e.what() << "; it holds "
                      << (seen ? kd::Utf8(*seen) : std::string("no text"));
    }
    EXPECT_EQ(0u, app.Exit());
}

INSTANTIATE_TEST_SUITE_P(Selections, CopyInfoCommand,
                         ::testing::Values(std::vector<int>{0}, std::vector<int>{1},
                                           std::vector<int>{0, 1}),
    [](const auto &info) {
        std::string name = info.param.size() == 1 ? "Row" : "Rows";
        for (size_t i = 0; i < info.param.size(); ++i)
            name += (i ? "_" : "") + std::to_string(info.param[i]);
        return name;
    });

}  // namespace

#endif
