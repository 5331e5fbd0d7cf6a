// What the user sees and what the system is told while an update writes to
// drives: the progress of each drive in the status bar, and the session that
// keeps the program, the session and the machine from being interrupted.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "update/progress_texts.h"

// Told by the download sequence where it stands.
class DownloadObserver {
public:
    virtual ~DownloadObserver() = default;
    virtual void Authorizing() = 0;
    // Before the first chunk (sent 0) and after each chunk the drive took.
    virtual void Writing(uint64_t sent, uint64_t total) = 0;
    virtual void Verifying() = 0;
};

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

// Shows one drive's progress in the status bar, at most once per whole
// percent while writing; posted, so the download never waits for it.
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
