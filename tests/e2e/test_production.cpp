// The shipped KelvoFWUpdate.exe on a machine without drives, driven from
// outside: its window and About box in both languages, Topmost and Refresh.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include "e2e/e2e_fixture.h"
#include "window/ui_texts.h"
#include "window/window_proc.h"
#include "update/update_texts.h"

namespace {

// The UI language of a program started from here follows the locale that
// the driver itself runs under (Wine keeps the Unix locale for its
// children), so ctest runs this suite once more under LC_ALL=zh_CN.UTF-8 with
// KELVO_E2E_LANGUAGE=2052; that variable makes sure the locale took effect.
LANGID RunLanguage()
{
    const LANGID own = GetUserDefaultUILanguage();
    wchar_t wanted[16] = {};
    if (GetEnvironmentVariableW(L"KELVO_E2E_LANGUAGE", wanted, 16) > 0)
        EXPECT_EQ(std::to_wstring(own), std::wstring(wanted))
            << "the driver's locale does not give the language this run is meant for";
    return own;
}

// Puts a row the program never listed into its list, from outside.
void InsertStrayRow(kd::UpdaterApp &app)
{
    const std::wstring text = L"stray row";
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    kd::RemoteMemory memory(app.process().handle(), sizeof(LVITEMW) + bytes);
    memory.Write(sizeof(LVITEMW), text.c_str(), bytes);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.pszText = reinterpret_cast<LPWSTR>(static_cast<char *>(memory.address()) + sizeof(LVITEMW));
    memory.Write(0, &item, sizeof item);
    ASSERT_EQ(0, kd::Send(app.list(), LVM_INSERTITEMW, 0, LPARAM(memory.address())));
}

TEST(ProductionWindow, ShowsAnEmptyListADisabledButtonAboutAndTopmost)
{
    const bool zh = RunLanguage() == kChineseUiLanguage;
    e2e::Run run(e2e::ProductionProgram());
    run.Start();
    kd::UpdaterApp &app = run.app();

    EXPECT_EQ(std::wstring(kMainTitle), kd::WindowText(app.main()));
    EXPECT_TRUE(app.Rows().empty());
    EXPECT_FALSE(app.ButtonEnabled());
    EXPECT_TRUE(app.MainEnabled());
    EXPECT_EQ(std::wstring(kUpdateButtonText.pick(zh)), kd::WindowText(app.button()));
    EXPECT_EQ(std::wstring(kStatusText.pick(zh)), app.Status());

    // About: a box owned by the window, titled with the program's title.
    app.Command(kCmdAbout);
    const kd::MessageBoxView about = app.WaitBox("the About box");
    EXPECT_EQ(std::wstring(kMainTitle), about.title);
    EXPECT_EQ(L"KelvoFirmwareUpdateFor VD410 & VD430 V1.0.0.0\n\n"
              L"Firmware updater for Kelvo VD410 and VD430 USB drives.",
              about.text);
    ASSERT_EQ(1u, about.buttons.size());
    EXPECT_EQ(IDOK, about.buttons[0].id);
    kd::PressButton(about.window, IDOK);

    // Topmost toggles the window's z-order flag.
    for (bool on : {true, false}) {
        app.Command(kCmdTopmost);
        kd::WaitUntil(std::string("Topmost ") + (on ? "on" : "off"), [&] {
            return ((GetWindowLongW(app.main(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0) == on;
        });
    }

    // Refresh rebuilds the list from the drives there are (none here): a row
    // put into the list from outside is gone once the command is handled.
    InsertStrayRow(app);
    ASSERT_EQ(1, kd::ListRowCount(app.list()));
    kd::Send(app.main(), WM_COMMAND, MAKEWPARAM(kCmdRefresh, 0), 0);
    // The refresh runs off the window's thread; its rows replace the list.
    kd::WaitUntil("the refreshed list", [&] { return kd::ListRowCount(app.list()) == 0; });
    EXPECT_EQ(0u, app.Exit());
    EXPECT_TRUE(run.LeftoverLibraries().empty());
}

// Leaving by File -> Exit or by closing the window, with the exit code, the
// library file removed and the output lines: ProgramRun in tests/shell.

}  // namespace
