/*
 * Carries status-bar texts and taskbar progress from any thread to the window's thread, coalescing
 * them under one mutex. A poster stores the newest value and posts a notice only when none is
 * pending. The window's thread takes whatever is newest when the notice arrives. SetStatusText
 * shows a text at once on the window's thread. StatusBarProgress feeds both channels from a
 * drive's update callbacks.
 */
#include "window/status_progress.h"

#include <commctrl.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "window/app_state.h"
#include "platform/app_sys.h"
#include "window/ui_texts.h"

namespace {

// The newest status text and whether it still waits to be shown.
std::mutex g_status_mutex;
std::wstring g_status_latest;
std::optional<std::wstring> g_status_posted;   // set: a notice is on its way
// The newest drive progress for the taskbar button, and whether a notice
// for it is on its way.
std::optional<FlashProgress> g_taskbar_latest;
bool g_taskbar_posted = false;

std::wstring UsualStatusText()
{
    return kStatusText.pick(IsChineseUi());
}

// The one place where the window's thread puts a text on the status bar.
void DisplayStatusText(const std::wstring &text)
{
    if (g_hStatusBar)
        SendMessageW(g_hStatusBar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

}  // namespace

void SetStatusText(const std::wstring &text)
{
    {
        std::lock_guard<std::mutex> lock(g_status_mutex);
        g_status_latest = text;
        // Setting an empty string instead of resetting keeps the notice counted as pending, so no
        // second one is posted. ShowPostedStatusText then shows nothing rather than an older text.
        if (g_status_posted)
            g_status_posted = std::wstring();   // the notice on its way finds nothing newer
    }
    DisplayStatusText(text);
}

void ShowUsualStatusText()
{
    SetStatusText(UsualStatusText());
}

void PostStatusText(const std::wstring &text)
{
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(g_status_mutex);
        g_status_latest = text;
        // Only the first text since the last handled notice posts a message; later ones just
        // replace the stored text, so at most one notice is queued.
        notify = !g_status_posted;
        g_status_posted = text;
    }
    if (notify && !PostMessageW(g_hMainWnd, kMsgStatusNotice, 0, 0)) {
        std::lock_guard<std::mutex> lock(g_status_mutex);
        g_status_posted.reset();   // no window to show it: the next text tries again
    }
}

void PostUsualStatusText()
{
    PostStatusText(UsualStatusText());
}

void ShowPostedStatusText()
{
    std::optional<std::wstring> text;
    {
        std::lock_guard<std::mutex> lock(g_status_mutex);
        // Taking and clearing under the lock lets the next PostStatusText post a fresh notice.
        text = std::move(g_status_posted);
        g_status_posted.reset();
    }
    if (text && !text->empty())
        DisplayStatusText(*text);
}

std::wstring LatestStatusText()
{
    std::lock_guard<std::mutex> lock(g_status_mutex);
    return g_status_latest;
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
    PostStatusText(ProgressText(progress_, language_));
    PostTaskbarProgress(progress_);
}

void StatusBarProgress::Authorizing()
{
    Show(FlashPhase::Authorizing, 0);
}

void StatusBarProgress::Writing(uint64_t sent, uint64_t total)
{
    // A write starting from zero resets the throttle, so its first percent is shown again.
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
    // Only these four outcomes post kTaskbarDriveFailed; every other outcome posts nothing.
    switch (outcome) {
    case UpdateOutcome::OpenFailed:
    case UpdateOutcome::AuthorizeFailed:
    case UpdateOutcome::NoResult:
    case UpdateOutcome::Failed:
        PostMessageW(main_window, kMsgTaskbarProgress, kTaskbarDriveFailed, 0);
        break;
    default:
        break;
    }
}

void PostTaskbarProgress(const FlashProgress &progress)
{
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(g_status_mutex);
        g_taskbar_latest = progress;
        notify = !g_taskbar_posted;
        g_taskbar_posted = true;
    }
    if (notify && !PostMessageW(g_hMainWnd, kMsgTaskbarProgress, kTaskbarShow, 0)) {
        std::lock_guard<std::mutex> lock(g_status_mutex);
        g_taskbar_posted = false;
    }
}

std::optional<FlashProgress> TakePostedTaskbarProgress()
{
    std::lock_guard<std::mutex> lock(g_status_mutex);
    // Clearing the pending mark lets the next PostTaskbarProgress post again; the result is empty
    // when nothing was stored since the last take.
    g_taskbar_posted = false;
    std::optional<FlashProgress> progress = g_taskbar_latest;
    g_taskbar_latest.reset();
    return progress;
}
