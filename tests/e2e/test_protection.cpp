// What the simulated-host KelvoFWUpdate shows and refuses while it writes a
// drive, seen from outside: the progress in the status bar, Exit, closing
// and the end of the session refused until the run is over, and the note
// that an updated drive is back.
#include <gtest/gtest.h>

#include "e2e/sim_run.h"
#include "window/ui_texts.h"
#include "update/progress_texts.h"
#include "update/update_texts.h"

#ifdef KELVO_E2E_SIM_PROGRAM

namespace {

using e2e::Language;
using e2e::SimRun;

// The percentage of a writing-progress text for the drive, if it is one.
std::optional<unsigned> WritingPercent(const std::wstring &status, uint32_t drive, size_t position,
                                       size_t count, LANGID language)
{
    for (unsigned percent = 0; percent <= 100; ++percent) {
        FlashProgress p;
        p.drive = drive;
        p.position = position;
        p.count = count;
        p.phase = FlashPhase::Writing;
        p.percent = percent;
        if (ProgressText(p, language) == status)
            return percent;
    }
    return std::nullopt;
}

// Starts the automatic update and waits until the status bar shows the
// first drive being written past 0 %.
unsigned StartAndWaitForWriting(kd::UpdaterApp &app, uint32_t drive, size_t count, LANGID language)
{
    PostMessageW(app.main(), WM_COMMAND, MAKEWPARAM(kCmdUpdate, BN_CLICKED), LPARAM(app.button()));
    kd::PressButton(app.WaitBox("the confirmation box").window, IDOK);
    std::optional<unsigned> percent;
    std::wstring last;
    kd::WaitUntil("writing progress of drive " + std::to_string(drive) + " in the status bar", [&] {
        last = app.Status();
        percent = WritingPercent(last, drive, 1, count, language);
        return percent && *percent > 0 && *percent < 100;
    });
    return *percent;
}

struct GuardCase {
    const char *name;
    Language language;
    bool close_window;   // leave by closing the window, else by File -> Exit
};
void PrintTo(const GuardCase &c, std::ostream *os) { *os << c.name; }

class RunningUpdate : public ::testing::TestWithParam<GuardCase> {};

TEST_P(RunningUpdate, ShowsProgressAndRefusesToEndUntilItIsOver)
{
    const GuardCase &c = GetParam();
    const LANGID language = c.language.id;
    SimRun run("held", language);
    kd::UpdaterApp &app = run.app();
    EXPECT_EQ(std::wstring(kStatusText.pick(language == kChineseUiLanguage)), app.Status());

    StartAndWaitForWriting(app, 1, 1, language);

    // The end of the session is refused without a box; Exit and closing the
    // window each get the refusal box (which only a running download shows).
    EXPECT_EQ(FALSE, kd::Send(app.main(), WM_QUERYENDSESSION, 0, 0));
    EXPECT_FALSE(app.MainEnabled());
    app.Command(kCmdExit);
    kd::MessageBoxView box = app.WaitBox("the refusal of File -> Exit");
    EXPECT_EQ(InterruptRefusedText(language), box.text);
    e2e::CloseBox(box);
    kd::PostClose(app.main());
    box = app.WaitBox("the refusal of WM_CLOSE");
    EXPECT_EQ(InterruptRefusedText(language), box.text);
    e2e::CloseBox(box);
    EXPECT_TRUE(app.process().Running());

    EXPECT_EQ(1, kd::SimControl(app.id(), "release 1"));
    const kd::MessageBoxView result = app.WaitBox("the result box", kd::Ms{60000});
    EXPECT_EQ(kd::ExpectedAutoResult(run.machine(), language), result.text);
    e2e::CloseBox(result);

    // Over: the usual status text, and the program may end.
    EXPECT_EQ(std::wstring(kStatusText.pick(language == kChineseUiLanguage)), app.Status());
    // The worker ends the run as it returns from the result box.
    kd::WaitUntil("the end of the session accepted",
                  [&] { return kd::Send(app.main(), WM_QUERYENDSESSION, 0, 0) != FALSE; });
    if (c.close_window)
        kd::PostClose(app.main());
    else
        app.Command(kCmdExit);
    EXPECT_EQ(0u, app.process().WaitExit());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunningUpdate,
    ::testing::Values(GuardCase{"EnglishThenExit", e2e::kEnglish, false},
                      GuardCase{"ChineseThenClose", e2e::kChinese, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A box that the window's thread shows during a run (a refused second
// update, a refused Exit) must not hand the window back to the user when it
// is closed: the worker still reads the list and drives the library.
struct BoxCase {
    const char *name;
    int command;
};
void PrintTo(const BoxCase &c, std::ostream *os) { *os << c.name; }

class BoxDuringRun : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BoxDuringRun, LeavesTheWindowDisabledWhenClosed)
{
    const LANGID language = e2e::kEnglish.id;
    SimRun run("held", language);
    kd::UpdaterApp &app = run.app();
    StartAndWaitForWriting(app, 1, 1, language);
    ASSERT_FALSE(app.MainEnabled());

    app.Command(GetParam().command);
    e2e::CloseBox(app.WaitBox("the refusal box"));
    const std::wstring status = app.Status();
    ASSERT_TRUE(WritingPercent(status, 1, 1, 1, language).has_value())
        << "the run was over before the box was closed: " << kd::Utf8(status);
    EXPECT_FALSE(app.MainEnabled());

    EXPECT_EQ(1, kd::SimControl(app.id(), "release 1"));
    e2e::CloseBox(app.WaitBox("the result box", kd::Ms{60000}));
    EXPECT_TRUE(e2e::EnabledAfterTheRun(app));
    EXPECT_EQ(0u, app.Exit());
}

INSTANTIATE_TEST_SUITE_P(Boxes, BoxDuringRun,
                         ::testing::Values(BoxCase{"SecondUpdateRefused", kCmdUpdate},
                                           BoxCase{"ExitRefused", kCmdExit}),
                         [](const auto &info) { return std::string(info.param.name); });

class UpdatedDriveBack : public ::testing::TestWithParam<Language> {};

TEST_P(UpdatedDriveBack, IsNamedWithItsNewFirmwareWhenPluggedAgain)
{
    const LANGID language = GetParam().id;
    SimRun run("eject_disk", language);
    kd::UpdaterApp &app = run.app();
    const kd::MachineDisk disk = run.machine().disks.at(0);

    const kd::MessageBoxView result = e2e::RunAutoUpdate(app, language);
    e2e::CloseBox(result);
    app.WaitRowCount(0);   // ejected
    EXPECT_EQ(std::wstring(kStatusText.pick(language == kChineseUiLanguage)), app.Status());

    EXPECT_EQ(1, kd::SimControl(app.id(), "plug " + std::to_string(disk.number)));
    app.WaitRowCount(1);
    const std::wstring revision = app.Rows().at(0).at(3);
    EXPECT_NE(kd::Wide(kd::FirmwareField(disk.firmware, 2)), revision);
    const std::wstring expected =
        DriveBackText(disk.number, "VD410", disk.serial, revision, language);
    kd::WaitUntil("the drive-back note in the status bar", [&] { return app.Status() == expected; });
    EXPECT_EQ(0u, app.Exit());
}

INSTANTIATE_TEST_SUITE_P(Languages, UpdatedDriveBack,
                         ::testing::Values(e2e::kEnglish, e2e::kChinese),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

#endif
