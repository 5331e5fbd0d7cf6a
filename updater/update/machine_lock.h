// One firmware update at a time on this computer, across processes: the
// window's runs and the command line's hold the same named object while they
// run. The object exists while a holder has it open; the system closes it
// when the holder ends, even after a crash, so a lock is never left behind.
#pragma once

#include <windows.h>

class MachineUpdateLock {
public:
    MachineUpdateLock() = default;   // holds nothing
    ~MachineUpdateLock() { Release(); }
    MachineUpdateLock(MachineUpdateLock &&other) noexcept : handle_(other.handle_)
    {
        other.handle_ = nullptr;
    }
    MachineUpdateLock &operator=(MachineUpdateLock &&other) noexcept;
    MachineUpdateLock(const MachineUpdateLock &) = delete;
    MachineUpdateLock &operator=(const MachineUpdateLock &) = delete;

    // Holds nothing when another run (of this or another process) holds it.
    static MachineUpdateLock TryAcquire();
    bool Held() const { return handle_ != nullptr; }
    void Release();

private:
    HANDLE handle_ = nullptr;
};

// The object's name: in the global namespace, so that runs in other sessions
// of the computer count too.
inline constexpr const wchar_t *kMachineUpdateLockName = L"Global\\KelvoFWUpdate.Update";
