// The window stays answerable while drives are slow: a refresh of slow
// drives runs beside the window, a plug event during it ends with the later
// rows, Exit during a slow ejection is refused until the result box is
// closed, and closing during a refresh ends the program with nothing left
// behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "e2e/sim_run.h"
#include "window/ui_texts.h"
#include "update/progress_texts.h"
#include "update/update_texts.h"

#ifdef KELVO_E2E_SIM_PROGRAM

namespace {

using Clock = std::chrono::steady_clock;

// Round trips of a message the window handles itself, while `busy` holds.
std::vector<double> ProbeWindow(HWND window, int probes, const std::function<bool()> &busy)
{
    std::vector<double> ms;
    for (int i = 0; i < probes && busy(); ++i) {
        const Clock::time_point start = Clock::now();
        kd::Send(window, WM_NULL, 0, 0, kd::Ms{20000});
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        Sleep(30);
    }
    return ms;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Two drives at 1.5 s per command: the first refresh takes seconds, during
// which the window answers at once; the rows come when it ends.
TEST(SlowDrives, TheWindowAnswersWhileAPassRuns)
{
    e2e::Run run(e2e::SimProgram());
    run.UseMachine("slow_pass", e2e::kEnglish.id);
    run.Start();
    kd::UpdaterApp &app = run.app();

    const std::vector<double> ms =
        ProbeWindow(app.main(), 10, [&] { return kd::ListRowCount(app.list()) == 0; });
    ASSERT_GE(ms.size(), 5u) << "the rows came before the window was asked five times";
    const double worst = *std::max_element(ms.begin(), ms.end());
    std::printf("message round trips during the pass: median %.1f ms, worst %.1f ms (%zu)\n",
                Median(ms), worst, ms.size());
    EXPECT_LT(Median(ms), 100.0);
    EXPECT_LT(worst, 1000.0);   // never held up for a drive's command

    app.WaitRowCount(2, kd::Ms{60000});
    EXPECT_TRUE(kd::RowsMatch(kd::ExpectedRows(run.machine()), app.Rows()))
        << kd::Describe(app.Rows());
    EXPECT_EQ(0u, app.Exit());
    EXPECT_TRUE(run.LeftoverLibraries().empty());
}

// A drive plugged in while the first, slow pass runs: the list ends with all
// three drives, whatever order the passes ended in.
TEST(SlowDrives, APlugDuringASlowPassEndsWithTheLaterRows)
{
    e2e::Run run(e2e::SimProgram());
    run.UseMachine("slow_pass", e2e::kEnglish.id);
    run.Start();
    kd::UpdaterApp &app = run.app();
    ASSERT_EQ(0, kd::ListRowCount(app.list())) << "the first pass ended too soon for this test";
    EXPECT_EQ(1, kd::SimControl(app.id(), "plug 3"));

    app.WaitRowCount(3, kd::Ms{90000});
    const std::vector<kd::Row> rows = app.Rows();
    ASSERT_EQ(3u, rows.size()) << kd::Describe(rows);
    EXPECT_EQ(L"\\\\.\\PhysicalDrive3", rows[2].at(1));
    EXPECT_EQ(L"V1.5.3", rows[2].at(3));
    EXPECT_EQ(0u, app.Exit());
}

// Closing the window while a slow pass runs: the window goes at once, the
// program ends without waiting for the remaining drives, and the temporary
// library is gone.
TEST(SlowDrives, ClosingDuringAPassEndsCleanly)
{
    e2e::Run run(e2e::SimProgram());
    run.UseMachine("slow_pass", e2e::kEnglish.id);
    run.Start();
    kd::UpdaterApp &app = run.app();
    ASSERT_EQ(0, kd::ListRowCount(app.list()));
    const HWND main = app.main();
    kd::PostClose(main);
    kd::WaitGone(main, "the main window", kd::Ms{2000});
    EXPECT_EQ(0u, app.process().WaitExit(kd::Ms{30000}));
    EXPECT_TRUE(run.LeftoverLibraries().empty());
}

// Exit while the updated drive's ejection takes seconds is refused; the
// result box still appears, and Exit works once it is closed.
TEST(SlowEject, ExitDuringTheEjectionIsRefusedAndTheResultStillAppears)
{
    const LANGID language = e2e::kEnglish.id;
    e2e::SimRun run("slow_eject");
    kd::UpdaterApp &app = run.app();

    PostMessageW(app.main(), WM_COMMAND, MAKEWPARAM(kCmdUpdate, BN_CLICKED), LPARAM(app.button()));
    kd::PressButton(app.WaitBox("the update's confirmation box").window, IDOK);
    // The drive is written, then the window is given back before the drives
    // are ejected.
    const std::wstring usual = kStatusText.pick(false);
    kd::WaitUntil("the drive being written", [&] { return app.Status() != usual; },
                  kd::Ms{60000});
    kd::WaitUntil("the window enabled for the ejection",
                  [&] { return app.MainEnabled() && app.Status() == usual; }, kd::Ms{60000});

    app.Command(kCmdExit);
    const kd::MessageBoxView refusal = app.WaitBox("the refusal of Exit");
    EXPECT_EQ(InterruptRefusedText(language), refusal.text);
    e2e::CloseBox(refusal);
    kd::PostClose(app.main());
    const kd::MessageBoxView second = app.WaitBox("the refusal of closing");
    EXPECT_EQ(InterruptRefusedText(language), second.text);
    e2e::CloseBox(second);

    const kd::MessageBoxView result = app.WaitBox("the update's result box", kd::Ms{60000});
    EXPECT_EQ(std::wstring(kUpdateResultTitle), result.title);
    EXPECT_TRUE(app.process().Running());
    e2e::CloseBox(result);
    EXPECT_EQ(0u, app.Exit());
    EXPECT_TRUE(run.LeftoverLibraries().empty());
}

}  // namespace

#endif
