#include "update/machine_lock.h"

#include "platform/app_sys.h"

MachineUpdateLock &MachineUpdateLock::operator=(MachineUpdateLock &&other) noexcept
{
    if (this != &other) {
        Release();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

MachineUpdateLock MachineUpdateLock::TryAcquire()
{
    MachineUpdateLock lock;
    // Whoever creates the object holds the lock; finding it already there
    // means another run holds it. Ownership of the mutex is not used: it
    // belongs to a thread, and a run starts on one thread and ends on another.
    const HANDLE h = app_sys->CreateMutexW(nullptr, FALSE, kMachineUpdateLockName);
    const DWORD error = app_sys->GetLastError();
    if (!h)
        return lock;
    if (error == ERROR_ALREADY_EXISTS) {
        app_sys->CloseHandle(h);
        return lock;
    }
    lock.handle_ = h;
    return lock;
}

void MachineUpdateLock::Release()
{
    if (handle_) {
        app_sys->CloseHandle(handle_);
        handle_ = nullptr;
    }
}
