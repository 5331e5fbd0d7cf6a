#include "window/status_progress.h"

#include <commctrl.h>

#include "window/app_state.h"
#include "platform/app_sys.h"
#include "window/ui_texts.h"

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
    if (sent == 0)
        throttle_.Reset();
    if (std::optional<unsigned> percent = throttle_.Next(sent, total))
        Show(FlashPhase::Writing, *percent);
}

void StatusBarProgress::Verifying()
{
    Show(FlashPhase::Verifying, 0);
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
