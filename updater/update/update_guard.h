// The process-wide "update running" state and the start of update workers.
//
// Only one firmware update may run at a time: the device library has a single
// current device, and two workers would interleave their chunks on a drive;
// two processes would do the same through their own libraries. An update
// holds an UpdateSlot (the process's slot and the computer's lock) from the
// moment its command is accepted until its worker has finished; a second
// start while either is held is refused before anything touches a drive.
#pragma once

#include <windows.h>

#include <string>

#include "update/machine_lock.h"

class UpdateSlot {
public:
    UpdateSlot() = default;   // holds nothing
    ~UpdateSlot() { Release(); }
    UpdateSlot(UpdateSlot &&other) noexcept
        : held_(other.held_), machine_(std::move(other.machine_))
    {
        other.held_ = false;
    }
    UpdateSlot &operator=(UpdateSlot &&other) noexcept;
    UpdateSlot(const UpdateSlot &) = delete;
    UpdateSlot &operator=(const UpdateSlot &) = delete;

    // Takes the process-wide slot and the computer's lock; the result holds
    // nothing when an update already runs here or in another process.
    static UpdateSlot TryAcquire();
    bool Held() const { return held_; }
    void Release();

private:
    bool held_ = false;
    MachineUpdateLock machine_;
};

// True while some update holds the slot.
bool UpdateRunning();

// Runs entry(arg) on a new detached thread. False when no thread could be
// started; entry then never runs and arg stays the caller's.
using UpdateWorkerEntry = void (*)(void *arg);
bool StartUpdateWorker(UpdateWorkerEntry entry, void *arg);

// Replaces the thread start (tests make it fail); null restores the real one.
using UpdateWorkerStarter = bool (*)(UpdateWorkerEntry entry, void *arg);
void SetUpdateWorkerStarter(UpdateWorkerStarter starter);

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

// Boxes of the two refusals above, owned by the main window and titled
// "KelvoFWUpdate": an update already runs, or its worker could not start.
std::wstring UpdateBusyText(LANGID language);
std::wstring WorkerStartFailedText(LANGID language);
void ShowUpdateBusy(HWND main_window, LANGID language);
void ShowWorkerStartFailed(HWND main_window, LANGID language);
