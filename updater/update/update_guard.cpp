#include "update/update_guard.h"

#include <atomic>
#include <system_error>
#include <thread>


namespace {

std::atomic<bool> g_update_running{false};

bool StartDetachedThread(UpdateWorkerEntry entry, void *arg)
{
    try {
        std::thread(entry, arg).detach();
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

std::atomic<UpdateWorkerStarter> g_starter{StartDetachedThread};

}  // namespace

UpdateSlot &UpdateSlot::operator=(UpdateSlot &&other) noexcept
{
    if (this != &other) {
        Release();
        held_ = other.held_;
        machine_ = std::move(other.machine_);
        other.held_ = false;
    }
    return *this;
}

UpdateSlot UpdateSlot::TryAcquire()
{
    UpdateSlot slot;
    bool expected = false;
    if (!g_update_running.compare_exchange_strong(expected, true))
        return slot;
    slot.machine_ = MachineUpdateLock::TryAcquire();
    if (!slot.machine_.Held()) {
        g_update_running.store(false);
        return slot;
    }
    slot.held_ = true;
    return slot;
}

void UpdateSlot::Release()
{
    if (held_) {
        held_ = false;
        machine_.Release();
        g_update_running.store(false);
    }
}

bool UpdateRunning()
{
    return g_update_running.load();
}

bool StartUpdateWorker(UpdateWorkerEntry entry, void *arg)
{
    return g_starter.load()(entry, arg);
}

void SetUpdateWorkerStarter(UpdateWorkerStarter starter)
{
    g_starter.store(starter ? starter : StartDetachedThread);
}
