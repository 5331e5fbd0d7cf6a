// The update's progress on the program's taskbar button, matching the status
// bar: the normal state with the writing percentage across the whole run,
// the error state once a drive of the run has failed, and no progress once
// the run has ended. The taskbar list belongs to the window's thread, so
// these run there only.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include "update/progress_texts.h"

// What the button shows.
struct TaskbarValue {
    TBPFLAG state = TBPF_NOPROGRESS;
    ULONGLONG completed = 0;
    ULONGLONG total = 0;
};

// For one drive's progress within its run (the drive's own share runs from
// 0 while authorizing through the writing percentage to 100 when verifying);
// `failed` when a drive of the run has failed. Pure.
TaskbarValue TaskbarValueFor(const FlashProgress &progress, bool failed);

// Shows `progress`, the state the status bar shows, on `window`'s button.
void ShowTaskbarProgress(HWND window, const FlashProgress &progress);
// A drive of the run has failed: the button turns to the error state and
// stays so until the run ends.
void ShowTaskbarDriveFailed(HWND window);
// The run has ended: no progress on the button.
void EndTaskbarProgress(HWND window);
