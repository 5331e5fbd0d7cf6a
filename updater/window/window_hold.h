// The main window held by an update: disabled from the run's start until it
// gives the window back, and message boxes that keep it so.
#pragma once

#include <windows.h>

// The update keeps the main window disabled from its start until it gives
// the window back; these make those two EnableWindow calls and note the
// state around them.
void DisableWindowForUpdate(HWND main_window);
void EnableWindowAfterUpdate(HWND main_window);
bool UpdateHoldsWindow();

// MessageBoxW owned by `owner`. Closing a box enables its owner again, even
// one that was disabled before; while an update holds the window, it is
// disabled again once the box is closed.
int UpdateSafeMessageBox(HWND owner, const wchar_t *text, const wchar_t *caption, UINT type);

// Boxes of the two refusals of an update start (UpdateBusyText,
// WorkerStartFailedText), owned by the main window and titled "KelvoFWUpdate".
void ShowUpdateBusy(HWND main_window, LANGID language);
void ShowWorkerStartFailed(HWND main_window, LANGID language);

// Held from the start of a run (its command confirmed) until its worker has
// ended, result box included. While any is held, Exit, closing the window and
// the end of the session are refused, and device-list refreshes wait: the
// last one to end asks for one refresh if any was requested meanwhile.
class UpdateRunScope {
public:
    UpdateRunScope();
    ~UpdateRunScope();
    UpdateRunScope(const UpdateRunScope &) = delete;
    UpdateRunScope &operator=(const UpdateRunScope &) = delete;
    // The result box is up: what interrupts the run from now on is done
    // once the run has ended rather than refused (DeferInterruptionToRunEnd).
    void ShowsResult();
    // The result box has been closed: interruptions are accepted again
    // (the program still waits for the worker before it ends).
    void Conclude();

private:
    bool concluded_ = false;
    bool shows_result_ = false;
};
bool UpdateRunInProgress();

// The run the calling worker thread carries out (none: nullptr), its result
// box, and the end of its refusals once that box is closed.
void SetWorkerRun(UpdateRunScope *run);
void WorkerRunShowsResult();
void ConcludeWorkerRun();

// An interruption (File -> Exit, closing the window) that reaches the window
// while every run under way shows its result box: the window is disabled
// then, so the request crossed the box's closing or came from outside (a
// script, the taskbar). It is kept and posted to the window again as soon as
// the last run has ended, instead of a refusal box that nobody asked for.
// False when some run is still before its result box.
bool DeferInterruptionToRunEnd(HWND window, UINT message, WPARAM wparam);
