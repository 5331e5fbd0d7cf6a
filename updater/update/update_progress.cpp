/*
 * Shows the update's progress from the worker thread and brackets the writing of drives with a
 * session. StatusBarProgress keeps one FlashProgress, updates its phase and percent, and passes it
 * to the main window with SendMessageW, which returns only after the window has handled it.
 * FlashSession's constructor raises the flashing flag, keeps the system awake and sets a
 * shutdown-block reason; its destructor restores the status text and undoes the rest.
 */
#include "update/update_progress.h"

#include <commctrl.h>

#include <atomic>

#include "shell/app_state.h"
#include "shell/app_sys.h"
#include "shell/ui_texts.h"
#include "update/replug_watch.h"

namespace {

std::atomic<bool> g_flashing{false};

}  // namespace

void SetStatusText(const std::wstring &text)
{
    if (g_hStatusBar)
        SendMessageW(g_hStatusBar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void ShowUsualStatusText()
{
    SetStatusText(kStatusText.pick(IsChineseUi()));
}

StatusBarProgress::StatusBarProgress(uint32_t drive, size_t position, size_t count,
                                     LANGID language)
    : language_(language)
{
    progress_.drive = drive;
    progress_.position = position;
    progress_.count = count;
}

void StatusBarProgress::Show(FlashPhase phase, unsigned percent)
{
    progress_.phase = phase;
    progress_.percent = percent;
    SetStatusText(ProgressText(progress_, language_));
    // Passing &progress_ is possible only because SendMessageW returns after the window has read
    // it.
    if (g_hMainWnd)
        SendMessageW(g_hMainWnd, kMsgTaskbarProgress, kTaskbarShow,
                     reinterpret_cast<LPARAM>(&progress_));
}

void StatusBarProgress::Authorizing()
{
    Show(FlashPhase::Authorizing, 0);
}

void StatusBarProgress::Writing(uint64_t sent, uint64_t total)
{
    // A sent count of 0 starts a drive's writing, so the throttle forgets the last percent and
    // shows 0 again.
    if (sent == 0)
        throttle_.Reset();
    if (std::optional<unsigned> percent = throttle_.Next(sent, total))
        Show(FlashPhase::Writing, *percent);
}

void StatusBarProgress::Verifying()
{
    Show(FlashPhase::Verifying, 0);
}

FlashSession::FlashSession(HWND main_window, LANGID language) : main_window_(main_window)
{
    g_flashing.store(true);
    ForgetReplugConfirmations();
    // This is a per-thread request, so it holds only while the constructing thread, the worker,
    // runs.
    app_sys->SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    const std::wstring reason = ShutdownBlockText(language);
    SendMessageW(main_window_, kMsgShutdownBlock, 1, reinterpret_cast<LPARAM>(reason.c_str()));
}

FlashSession::~FlashSession()
{
    ShowUsualStatusText();
    SendMessageW(main_window_, kMsgTaskbarProgress, kTaskbarRunEnded, 0);
    SendMessageW(main_window_, kMsgShutdownBlock, 0, 0);
    app_sys->SetThreadExecutionState(ES_CONTINUOUS);
    g_flashing.store(false);
}

void ReportDriveOutcome(HWND main_window, UpdateOutcome outcome)
{
    switch (outcome) {
    case UpdateOutcome::OpenFailed:
    case UpdateOutcome::AuthorizeFailed:
    case UpdateOutcome::NoResult:
    case UpdateOutcome::Failed:
        SendMessageW(main_window, kMsgTaskbarProgress, kTaskbarDriveFailed, 0);
        break;
    default:
        break;
    }
}

bool FlashInProgress()
{
    return g_flashing.load();
}
