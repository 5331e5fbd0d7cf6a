// The process-wide "update running" state and the start of update workers.
//
// Only one firmware update may run at a time: the device library has a single
// current device, and two workers would interleave their chunks on a drive.
// An update holds an UpdateSlot from the moment its command is accepted until
// its worker has finished; a second start while the slot is held is refused
// before anything touches a drive.
#pragma once

#include <windows.h>

#include <string>

class UpdateSlot {
public:
    UpdateSlot() = default;   // holds nothing
    ~UpdateSlot() { Release(); }
    UpdateSlot(UpdateSlot &&other) noexcept : held_(other.held_) { other.held_ = false; }
    UpdateSlot &operator=(UpdateSlot &&other) noexcept;
    UpdateSlot(const UpdateSlot &) = delete;
    UpdateSlot &operator=(const UpdateSlot &) = delete;

    // Takes the process-wide slot; the result holds nothing when an update
    // already runs.
    static UpdateSlot TryAcquire();
    bool Held() const { return held_; }
    void Release();

private:
    bool held_ = false;
};

// True while some update holds the slot.
bool UpdateRunning();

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
    // The result box has been closed: interruptions are accepted again
    // (the program still waits for the worker before it ends).
    void Conclude();

private:
    bool concluded_ = false;
};
bool UpdateRunInProgress();

// The run the calling worker thread carries out (none: nullptr), and the end
// of its refusals once its result box is closed.
void SetWorkerRun(UpdateRunScope *run);
void ConcludeWorkerRun();

// Waits until every worker started by StartUpdateWorker has returned. The
// program does so before it unloads the library and returns from wWinMain.
void WaitForUpdateWorkers();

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
