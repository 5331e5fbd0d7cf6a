// What the window shows while an update writes to drives: the progress of
// each drive in the status bar, and the message through which the window's
// own thread holds off the end of the session.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "update/flash_session.h"
#include "update/progress_texts.h"
#include "update/update_texts.h"
#include "update/update_frontend.h"

// On the window's thread: sets the status bar's text (g_hStatusBar); nothing
// when there is no status bar. A text posted earlier and not yet shown is
// dropped: this one is newer. Every text the window shows passes here.
void SetStatusText(const std::wstring &text);
// The status bar's usual hint, in the UI language (window's thread).
void ShowUsualStatusText();

// Any thread, never waiting for the window: keeps `text` as the newest one
// for the status bar and posts kMsgStatusNotice to the main window unless a
// notice is already on its way. The window shows the newest text when it
// handles the notice.
void PostStatusText(const std::wstring &text);
void PostUsualStatusText();
// On the window's thread, on kMsgStatusNotice: shows the newest posted text.
void ShowPostedStatusText();
// The newest text given to the status bar, shown or posted.
std::wstring LatestStatusText();

inline constexpr UINT kMsgStatusNotice = WM_APP + 21;

// Any thread: keeps a drive's progress as the newest one for the taskbar
// button and posts kMsgTaskbarProgress (kTaskbarShow) unless one is on its
// way; the window's thread takes the newest when it handles it.
void PostTaskbarProgress(const FlashProgress &progress);
std::optional<FlashProgress> TakePostedTaskbarProgress();

// Shows one drive's progress in the status bar, at most once per whole
// percent while writing.
class StatusBarProgress : public DownloadObserver {
public:
    StatusBarProgress(uint32_t drive, size_t position, size_t count, LANGID language);
    void Authorizing() override;
    void Writing(uint64_t sent, uint64_t total) override;
    void Verifying() override;

private:
    void Show(FlashPhase phase, unsigned percent);
    FlashProgress progress_;
    LANGID language_;
    PercentThrottle throttle_;
};

// Sent synchronously by the window front end of a flash session to the main window, whose thread alone
// may set or clear the shutdown-block reason: wParam 1 with the language in
// lParam sets it (the window builds the text; no pointer crosses threads),
// wParam 0 clears it.
inline constexpr UINT kMsgShutdownBlock = WM_APP + 1;

// Posted by an update's worker to the main window, whose thread alone may
// change the taskbar button's progress: wParam says what happened (the
// progress itself is taken with TakePostedTaskbarProgress).
inline constexpr UINT kMsgTaskbarProgress = WM_APP + 17;
enum TaskbarNotice : WPARAM { kTaskbarShow = 0, kTaskbarDriveFailed = 1, kTaskbarRunEnded = 2 };

// Tells the main window's taskbar button that a drive ended with `outcome`:
// the outcomes of a drive that could not be written turn it to the error
// state.
void ReportDriveOutcome(HWND main_window, UpdateOutcome outcome);
