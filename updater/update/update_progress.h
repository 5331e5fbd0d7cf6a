// What the user sees and what the system is told while an update writes to
// drives: the progress of each drive in the status bar, and the session that
// keeps the program, the session and the machine from being interrupted.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "update/progress_texts.h"
#include "update/update_texts.h"

// Told by the download sequence where it stands.
class DownloadObserver {
public:
    virtual ~DownloadObserver() = default;
    virtual void Authorizing() = 0;
    // Before the first chunk (sent 0) and after each chunk the drive took.
    virtual void Writing(uint64_t sent, uint64_t total) = 0;
    virtual void Verifying() = 0;
};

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

// Held by an update's worker thread while it writes to drives. While held:
// FlashInProgress() is true (the window refuses Exit, closing and the end of
// the session), the system is kept from sleeping (a per-thread request, so it
// must be made on the worker), and the window carries a shutdown-block
// reason. Its end undoes all of it and puts the usual status text back.
class FlashSession {
public:
    FlashSession(HWND main_window, LANGID language);
    ~FlashSession();
    FlashSession(const FlashSession &) = delete;
    FlashSession &operator=(const FlashSession &) = delete;

private:
    HWND main_window_;
};

bool FlashInProgress();

// Sent synchronously by the session to the main window, whose thread alone
// may set or clear the shutdown-block reason: wParam 1 with the reason text
// in lParam sets it, wParam 0 clears it.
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
