/*
 * Allows one update at a time, in this process and on this computer, and tracks the threads that
 * run updates. UpdateSlot::TryAcquire claims an atomic process flag first and the machine lock
 * second, and drops the flag when the lock is refused; Release undoes both. StartUpdateWorker
 * counts each worker before starting it and wraps its entry so the count drops after the entry
 * returns. WaitForUpdateWorkers blocks until the count is zero.
 */
#include "update/update_guard.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "update/update_texts.h"

namespace {

// Only TryAcquire's compare-exchange sets this, so of two starts racing here exactly one sees
// false and goes on.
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

std::mutex g_workers_mutex;
std::condition_variable g_workers_done;
// Guarded by g_workers_mutex. It is raised before the thread starts, so a wait that begins in
// between still counts that worker.
int g_workers = 0;

void WorkerEnded()
{
    {
        std::lock_guard<std::mutex> lock(g_workers_mutex);
        --g_workers;
    }
    g_workers_done.notify_all();
}

struct TrackedWorker {
    UpdateWorkerEntry entry;
    void *arg;
};

void RunTrackedWorker(void *arg)
{
    std::unique_ptr<TrackedWorker> worker(static_cast<TrackedWorker *>(arg));
    worker->entry(worker->arg);
    // The wrapper is freed before the count drops, so none of the worker's memory is still alive
    // when WaitForUpdateWorkers returns.
    worker.reset();
    WorkerEnded();
}

}  // namespace

void WaitForUpdateWorkers()
{
    std::unique_lock<std::mutex> lock(g_workers_mutex);
    g_workers_done.wait(lock, [] { return g_workers == 0; });
}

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
    {
        std::lock_guard<std::mutex> lock(g_workers_mutex);
        ++g_workers;
    }
    auto worker = std::make_unique<TrackedWorker>(TrackedWorker{entry, arg});
    if (g_starter.load()(RunTrackedWorker, worker.get())) {
        worker.release();   // the thread frees it
        return true;
    }
    WorkerEnded();
    return false;
}

void SetUpdateWorkerStarter(UpdateWorkerStarter starter)
{
    g_starter.store(starter ? starter : StartDetachedThread);
}
