/*
 * The main window's procedure passes every message first through the update-interruption filter,
 * then through the notices posted by background work, and only then through its own cases. While a
 * run is under way (a flash session or an update run, until its result box is closed), closing the
 * window, Alt+F4, Exit and the end of the session are refused, and a refusal box is open at most
 * once at a time. Menu commands go to on_command, which hands the update commands to their
 * handlers and carries out refresh, exit, always-on-top and About itself.
 */
#include "shell/window_proc.h"

#include <commctrl.h>
#include <dbt.h>

#include <spdlog/spdlog.h>

#include "discovery/device_list.h"
#include "shell/app_state.h"
#include "shell/app_sys.h"
#include "shell/copy_info.h"
#include "shell/device_events.h"
#include "shell/disk_notification.h"
#include "shell/main_window.h"
#include "shell/ui_texts.h"
#include "shell/update_commands.h"
#include "update/progress_texts.h"
#include "update/update_guard.h"
#include "update/update_progress.h"
#include "update/update_texts.h"

namespace {

// AboutText keeps at most one less than this many characters, leaving room for a terminator.
constexpr size_t kAboutBufferChars = 256;
// Zero-based position of the Settings menu in the menu bar; ToggleTopmost sets the check mark of
// its Topmost item there.
constexpr int kSettingsMenuPosition = 1;

// Carries out a menu command by its identifier; an identifier not listed is ignored. Exit reaches
// here only when no run is under way, because HandleUpdateInterruption takes it first otherwise.
void on_command(HWND window, int id)
{
    switch (id) {
    case kCmdRefresh:
        RefreshDeviceList();
        break;
    case kCmdExit:
        QuitApp();
        break;
    case kCmdUpdate:
        HandleUpdateCommand(window);
        break;
    case kCmdTopmost:
        ToggleTopmost(window);
        break;
    case kCmdAbout:
        ShowAbout(window);
        break;
    case kCmdCopyInfo:
        CopyInfo();
        break;
    case kCmdFwDownload:
        HandleManualUpdateCommand(window);
        break;
    default:
        break;
    }
}

// A refusal box is open: further attempts are refused without another box.
bool g_refusal_shown = false;

// The flag is set around the modal box because the box's own message loop can deliver another
// close or Exit to the window procedure; those calls return at once instead of stacking a second
// box.
void RefuseInterruption(HWND window)
{
    if (g_refusal_shown)
        return;
    g_refusal_shown = true;
    UpdateSafeMessageBox(window,
                         InterruptRefusedText(app_sys->GetUserDefaultUILanguage()).c_str(),
                         kUpdateResultTitle, MB_OK | MB_ICONWARNING);
    g_refusal_shown = false;
}

// From the start of a run until its result box is closed.
bool RunUnderWay()
{
    return FlashInProgress() || UpdateRunInProgress();
}

}  // namespace

// True when the message was handled here, with the value to return placed in `result`; false lets
// MainWndProc handle the message as usual.
bool HandleUpdateInterruption(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                              LRESULT &result)
{
    switch (message) {
    // wparam nonzero sets the shutdown-block reason to the text in lparam, zero removes it; this
    // is handled whether or not a run is under way.
    case kMsgShutdownBlock:
        if (wparam)
            app_sys->ShutdownBlockReasonCreate(window, reinterpret_cast<LPCWSTR>(lparam));
        else
            app_sys->ShutdownBlockReasonDestroy(window);
        result = 0;
        return true;
    case WM_QUERYENDSESSION:
        if (!RunUnderWay())
            return false;
        // Returning FALSE asks the system not to end the session while the run goes on.
        result = FALSE;
        return true;
    case WM_CLOSE:
        if (!RunUnderWay())
            return false;
        // The close is swallowed: DefWindowProc never sees it, so the window is not destroyed.
        RefuseInterruption(window);
        result = 0;
        return true;
    // The low four bits of a system command code are used by the system, so wparam is masked
    // before it is compared with SC_CLOSE.
    case WM_SYSCOMMAND:
        // Alt+F4 and the window menu's Close; the default handling would
        // drop it silently while the window is disabled.
        if ((wparam & 0xFFF0) != SC_CLOSE || !RunUnderWay())
            return false;
        RefuseInterruption(window);
        result = 0;
        return true;
    case WM_COMMAND:
        // Only Exit is refused here; every other menu command passes on to on_command.
        if (LOWORD(wparam) != kCmdExit || !RunUnderWay())
            return false;
        RefuseInterruption(window);
        result = 0;
        return true;
    default:
        return false;
    }
}

void RefreshDeviceList(ReplugCheck check)
{
    // Uses the global main window rather than a parameter, so the refresh can be asked for from
    // anywhere in the shell.
    RequestDeviceRefresh(g_hMainWnd, check);
}

// Messages that background work posts to the window, handled on the window's thread: the finished
// device refresh is applied, or a posted status text is shown.
bool HandleBackgroundNotice(UINT message)
{
    switch (message) {
    case kMsgRefreshDone:
        ApplyFinishedRefresh();
        return true;
    case kMsgStatusNotice:
        ShowPostedStatusText();
        return true;
    default:
        return false;
    }
}

void QuitApp()
{
    spdlog::info("QuitApp()");
    UnregisterDiskNotification();
    PostQuitMessage(0);
}

void ToggleTopmost(HWND window)
{
    // The global flag is the only record of the state; both the window's z-order and the menu
    // check are set from it.
    g_bTopmost = !g_bTopmost;
    // SWP_NOMOVE and SWP_NOSIZE make the zero position and size ignored, so only the z-order
    // changes.
    SetWindowPos(window, g_bTopmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE);
    CheckMenuItem(GetSubMenu(GetMenu(window), kSettingsMenuPosition), kCmdTopmost,
                  MF_BYCOMMAND | (g_bTopmost ? MF_CHECKED : MF_UNCHECKED));
}

std::wstring AboutText()
{
    std::wstring text = std::wstring(kMainTitle) + L" " + kProgramVersion + L"\n\n" +
                        kAboutClosingLine;
    // Example: a text of 300 characters is cut to its first 255.
    if (text.size() > kAboutBufferChars - 1)
        text.resize(kAboutBufferChars - 1);
    return text;
}

void ShowAbout(HWND window)
{
    MessageBoxW(window, AboutText().c_str(), kMainTitle, MB_OK);
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    LRESULT refused = 0;
    // The filter runs before the switch below, so a refused Exit never reaches on_command.
    if (HandleUpdateInterruption(window, message, wparam, lparam, refused))
        return refused;
    if (HandleBackgroundNotice(message))
        return 0;
    switch (message) {
    case WM_CREATE:
        CreateStatusBar(window);
        return 0;
    case WM_SIZE:
        LayoutMainWindow(window);
        return 0;
    case WM_GETMINMAXINFO: {
        auto *info = reinterpret_cast<MINMAXINFO *>(lparam);
        // The window cannot be dragged smaller than kMinTrackWidth by kMinTrackHeight.
        info->ptMinTrackSize.x = kMinTrackWidth;
        info->ptMinTrackSize.y = kMinTrackHeight;
        return 0;
    }
    case WM_COMMAND:
        on_command(window, LOWORD(wparam));
        return 0;
    case WM_DEVICECHANGE:
        HandleDeviceChange(wparam, lparam);
        return 0;
    case WM_DESTROY:
        // Destroying the main window ends the program the same way Exit does.
        QuitApp();
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}
