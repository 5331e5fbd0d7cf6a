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
