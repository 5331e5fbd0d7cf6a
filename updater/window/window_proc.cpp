/*
 * Every message first passes through HandleUpdateInterruption, which consumes the shutdown-block
 * and taskbar-progress messages and, while a run is under way, refuses closing, Exit and the end
 * of the session. It then passes through HandleBackgroundNotice for notices posted by other
 * threads. Only what both leave reaches the switch in MainWndProc and, from there, DefWindowProcW.
 * Menu commands go to on_command, which hands refresh, update and copy work to other modules. A
 * refusal box is open at most once at a time; once every run shows its result box, the request is
 * kept until the runs end instead.
 */
#include "window/window_proc.h"

#include <commctrl.h>
#include <dbt.h>

#include <spdlog/spdlog.h>

#include "discovery/device_list.h"
#include "window/app_state.h"
#include "platform/app_sys.h"
#include "window/copy_info.h"
#include "window/device_events.h"
#include "window/disk_notification.h"
#include "window/main_window.h"
#include "window/ui_texts.h"
#include "window/update_commands.h"
#include "window/app_state.h"
#include "platform/app_sys.h"
#include "window/copy_info.h"
#include "window/device_events.h"
#include "window/disk_notification.h"
#include "window/main_window.h"
#include "window/ui_texts.h"
#include "window/update_commands.h"
#include "window/window_layout.h"
#include "update/progress_texts.h"
#include "update/taskbar_progress.h"
#include "update/update_guard.h"
#include "window/window_hold.h"
#include "window/status_progress.h"
#include "update/update_texts.h"
#include "window/device_list_view.h"

namespace {

constexpr size_t kAboutBufferChars = 256;
// Zero-based position in the menu bar of the submenu that holds kCmdTopmost; ToggleTopmost uses it
// to find the item whose check mark it sets.
constexpr int kSettingsMenuPosition = 1;

// Ids with no case are ignored. kCmdExit only gets here when no run is under way, because
// HandleUpdateInterruption consumes that command earlier during a run.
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

// Deferral is tried only after the flash itself has finished, when the run is still counted but
// may be showing its result box. If DeferInterruptionToRunEnd keeps the request, it is posted
// again when the last run ends, and no box appears.
void RefuseInterruption(HWND window, UINT message, WPARAM wparam)
{
    // Once the result box is up, the request is done when the run ends.
    if (!FlashInProgress() && DeferInterruptionToRunEnd(window, message, wparam))
        return;
    // UpdateSafeMessageBox runs a modal loop, so a second close or Exit arriving while the box is
    // open re-enters here; this flag makes that nested call return without stacking a second box.
    if (g_refusal_shown)
        return;
    g_refusal_shown = true;
    UpdateSafeMessageBox(window,
                         InterruptRefusedText(app_sys->GetUserDefaultUILanguage()).c_str(),
                         kUpdateResultTitle, MB_OK | MB_ICONWARNING);
    // The flag is cleared only after the box closes, so attempts made while it is open are dropped
    // rather than queued.
    g_refusal_shown = false;
}

// From the start of a run until its result box is closed.
bool RunUnderWay()
{
    // The flash flag covers the writing itself, and the run count covers the time from the run's
    // start through its result box.
    return FlashInProgress() || UpdateRunInProgress();
}

}  // namespace

// The three private messages are always consumed here, whether or not a run is under way. The
// other four cases are consumed only while RunUnderWay is true, and returning false sends them on
// to the normal handling.
bool HandleUpdateInterruption(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                              LRESULT &result)
{
    switch (message) {
    case kMsgShutdownBlock:
        // A nonzero wparam sets the reason that blocks shutdown, with its text in the language
        // passed in lparam; zero removes the reason.
        if (wparam)
            app_sys->ShutdownBlockReasonCreate(window, ShutdownBlockText(LANGID(lparam)).c_str());
        else
            app_sys->ShutdownBlockReasonDestroy(window);
        result = 0;
        return true;
    case kMsgTaskbarProgress:
        if (wparam == kTaskbarShow) {
            // Only the most recently posted progress is taken; if none is waiting, the message
            // changes nothing.
            if (const std::optional<FlashProgress> progress = TakePostedTaskbarProgress())
                ShowTaskbarProgress(window, *progress);
        }
        else if (wparam == kTaskbarDriveFailed)
            ShowTaskbarDriveFailed(window);
        else if (wparam == kTaskbarRunEnded)
            EndTaskbarProgress(window);
        result = 0;
        return true;
    case WM_QUERYENDSESSION:
        if (!RunUnderWay())
            return false;
        // Answering FALSE to WM_QUERYENDSESSION asks Windows not to end the session; no box is
        // shown here.
        result = FALSE;
        return true;
    case WM_CLOSE:
        if (!RunUnderWay())
            return false;
        RefuseInterruption(window, message, wparam);
        result = 0;
        return true;
    // The low four bits of the system-command wparam are used internally by Windows, so they are
    // masked off before the comparison with SC_CLOSE; every other system command goes on to the
    // default handling.
    case WM_SYSCOMMAND:
        // Alt+F4 and the window menu's Close; the default handling would
        // drop it silently while the window is disabled.
        if ((wparam & 0xFFF0) != SC_CLOSE || !RunUnderWay())
            return false;
        RefuseInterruption(window, message, wparam);
        result = 0;
        return true;
    // Only Exit is caught. Other menu commands, such as refresh or copy, still reach on_command
    // during a run.
    case WM_COMMAND:
        if (LOWORD(wparam) != kCmdExit || !RunUnderWay())
            return false;
        RefuseInterruption(window, message, wparam);
        result = 0;
        return true;
    default:
        return false;
    }
}

void RefreshDeviceList(ReplugCheck check)
{
    // The request always targets the global main window, whichever window triggered it.
    RequestDeviceRefresh(g_hMainWnd, check);
}

bool HandleBackgroundNotice(UINT message)
{
    switch (message) {
    case kMsgRefreshDone:
        // The finished rows are applied here, on the window's own thread, after the background
        // refresh has posted this notice.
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
    // Posting WM_QUIT ends the message loop. QuitApp is reached both from File -> Exit and from
    // WM_DESTROY.
    PostQuitMessage(0);
}

void ToggleTopmost(HWND window)
{
    // The global flag is flipped first, and both the z-order and the check mark are then derived
    // from its new value, so the two stay in step.
    g_bTopmost = !g_bTopmost;
    SetWindowPos(window, g_bTopmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE);
    CheckMenuItem(GetSubMenu(GetMenu(window), kSettingsMenuPosition), kCmdTopmost,
                  MF_BYCOMMAND | (g_bTopmost ? MF_CHECKED : MF_UNCHECKED));
}

std::wstring AboutText()
{
    std::wstring text = std::wstring(kMainTitle) + L" " + kProgramVersion + L"\n\n" +
                        kAboutClosingLine;
    // Longer texts are cut to 255 characters, one less than kAboutBufferChars.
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
    // When the message was consumed there, refused holds the value to return, such as FALSE for a
    // refused end of session.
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
        // The minimum is scaled to the window's current DPI on each query, so after a DPI change
        // the limit follows the new scale.
        const SIZE minimum = MinTrackSize(MainWindowDpi(window));
        info->ptMinTrackSize.x = minimum.cx;
        info->ptMinTrackSize.y = minimum.cy;
        return 0;
    }
    case WM_DPICHANGED:
        // For WM_DPICHANGED, the low word of wparam carries the new DPI and lparam points to the
        // rectangle that Windows suggests for the window.
        HandleDpiChanged(window, LOWORD(wparam), *reinterpret_cast<const RECT *>(lparam));
        return 0;
    case WM_COMMAND:
        on_command(window, LOWORD(wparam));
        return 0;
    case WM_DEVICECHANGE:
        HandleDeviceChange(wparam, lparam);
        return 0;
    case WM_DESTROY:
        QuitApp();
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}
