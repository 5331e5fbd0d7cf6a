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


#include <utility>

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
