/*
 * Implements the update core's front end for the main window. Run start and end toggle disk
 * notifications and the window's enabled state. A flash session holds off shutdown through
 * synchronous messages. Progress and outcomes reach the status bar and taskbar through posted
 * notices, and results appear in boxes owned by the window.
 */
#include "window/window_frontend.h"

#include <commctrl.h>

#include "window/app_state.h"
#include "window/disk_notification.h"
#include "update/replug_watch.h"
#include "update/progress_texts.h"
#include "update/update_guard.h"
#include "window/window_hold.h"
#include "window/status_progress.h"
#include "update/update_texts.h"
#include "window/device_list_view.h"

void WindowFrontEnd::RunStarted()
{
    // Notifications stop before the window is disabled; RunEnded restores them in the reverse
    // order.
    UnregisterDiskNotification();
    DisableWindowForUpdate(main_window_);
}

void WindowFrontEnd::RunEnded()
{
    RegisterDiskNotification(main_window_);
    EnableWindowAfterUpdate(main_window_);
}

void WindowFrontEnd::FlashStarted(LANGID language)
{
    ForgetReplugConfirmations();
    // Sent, not posted, so the window's thread has set the block reason before this returns; only
    // the language crosses threads.
    SendMessageW(main_window_, kMsgShutdownBlock, 1, LPARAM(language));
}

void WindowFrontEnd::FlashEnded()
{
    PostUsualStatusText();
    PostMessageW(main_window_, kMsgTaskbarProgress, kTaskbarRunEnded, 0);
    // Clearing the block comes last, after the usual status text and the run-ended notice are
    // queued.
    SendMessageW(main_window_, kMsgShutdownBlock, 0, 0);
}

std::unique_ptr<DownloadObserver> WindowFrontEnd::DriveProgress(uint32_t drive, size_t position,
                                                                size_t count, LANGID language)
{
    return std::make_unique<StatusBarProgress>(drive, position, count, language);
}

void WindowFrontEnd::DriveEnded(UpdateOutcome outcome)
{
    ReportDriveOutcome(main_window_, outcome);
}

void WindowFrontEnd::ShowResult(const std::wstring &text, bool question_icon)
{
    WorkerRunShowsResult();
    UpdateSafeMessageBox(main_window_, text.c_str(), kUpdateResultTitle,
                         question_icon ? MB_ICONQUESTION : MB_OK);
    // The result has been seen: Exit and closing are accepted again (the
    // program still waits for the worker before it ends).
    ConcludeWorkerRun();
}

std::vector<DriveFacts> SnapshotDrives(HWND list_view)
{
    std::vector<DriveFacts> drives;
    const int rows = int(SendMessageW(list_view, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < rows; ++row)
        drives.push_back(ReadDriveFacts(list_view, row));
    return drives;
}

AutoRunReport RunAutoUpdate(HWND main_window, LANGID language, HMODULE package_module)
{
    WindowFrontEnd front_end(main_window);
    return RunAutoUpdate(SnapshotDrives(g_hListView), language, package_module, front_end);
}
