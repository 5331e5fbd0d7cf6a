// What the window shows while an update writes to drives: the progress of
// each drive in the status bar, and the message through which the window's
// own thread holds off the end of the session.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "update/flash_session.h"
#include "update/progress_texts.h"
#include "update/update_texts.h"
#include "update/update_frontend.h"

// Sets the status bar's text (g_hStatusBar) with a synchronous window call;
// nothing when there is no status bar.
void SetStatusText(const std::wstring &text);
// The status bar's usual hint, in the UI language.
void ShowUsualStatusText();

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

// Sent synchronously by an update's worker to the main window, whose thread
// alone may change the taskbar button's progress: wParam says what happened,
// lParam points to the FlashProgress for kTaskbarShow.
inline constexpr UINT kMsgTaskbarProgress = WM_APP + 17;
enum TaskbarNotice : WPARAM { kTaskbarShow = 0, kTaskbarDriveFailed = 1, kTaskbarRunEnded = 2 };

// Tells the main window's taskbar button that a drive ended with `outcome`:
// the outcomes of a drive that could not be written turn it to the error
// state.
void ReportDriveOutcome(HWND main_window, UpdateOutcome outcome);
