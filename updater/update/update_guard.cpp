#include "update/update_guard.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/device_refresh.h"
#include "update/update_texts.h"

namespace {

std::atomic<bool> g_update_running{false};
std::atomic<bool> g_window_held{false};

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

std::atomic<int> g_runs{0};

std::mutex g_workers_mutex;
std::condition_variable g_workers_done;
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
    worker.reset();
    WorkerEnded();
}

}  // namespace

UpdateRunScope::UpdateRunScope()
{
    g_runs.fetch_add(1);
    BeginRefreshDeferral();
}

UpdateRunScope::~UpdateRunScope()
{
    Conclude();
    EndRefreshDeferral();
}

void UpdateRunScope::Conclude()
{
    if (!concluded_) {
        concluded_ = true;
        g_runs.fetch_sub(1);
    }
}

namespace {
thread_local UpdateRunScope *t_worker_run = nullptr;
}

void SetWorkerRun(UpdateRunScope *run)
{
    t_worker_run = run;
}

void ConcludeWorkerRun()
{
    if (t_worker_run)
        t_worker_run->Conclude();
}

bool UpdateRunInProgress()
{
    return g_runs.load() > 0;
}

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
        other.held_ = false;
    }
    return *this;
}

UpdateSlot UpdateSlot::TryAcquire()
{
    UpdateSlot slot;
    bool expected = false;
    slot.held_ = g_update_running.compare_exchange_strong(expected, true);
    return slot;
}

void UpdateSlot::Release()
{
    if (held_) {
        held_ = false;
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

void DisableWindowForUpdate(HWND main_window)
{
    g_window_held.store(true);
    EnableWindow(main_window, FALSE);
}

void EnableWindowAfterUpdate(HWND main_window)
{
    g_window_held.store(false);
    EnableWindow(main_window, TRUE);
}

bool UpdateHoldsWindow()
{
    return g_window_held.load();
}

int UpdateSafeMessageBox(HWND owner, const wchar_t *text, const wchar_t *caption, UINT type)
{
    const int answer = MessageBoxW(owner, text, caption, type);
    if (owner && g_window_held.load()) {
        EnableWindow(owner, FALSE);
        // The update may have given the window back meanwhile: its release
        // comes before its own enabling, so looking again after disabling
        // never leaves the window disabled for good.
        if (!g_window_held.load())
            EnableWindow(owner, TRUE);
    }
    return answer;
}

std::wstring UpdateBusyText(LANGID language)
{
    return language == kChineseLanguage
               ? L"固件升级正在进行中，请等待当前升级完成后再试。"
               : L"A firmware update is already running. Please wait until it has finished.";
}

std::wstring WorkerStartFailedText(LANGID language)
{
    return language == kChineseLanguage ? L"无法启动固件升级，请重试。"
                                        : L"The firmware update could not be started. Please try again.";
}

void ShowUpdateBusy(HWND main_window, LANGID language)
{
    UpdateSafeMessageBox(main_window, UpdateBusyText(language).c_str(), kUpdateResultTitle,
                         MB_OK | MB_ICONWARNING);
}

void ShowWorkerStartFailed(HWND main_window, LANGID language)
{
    UpdateSafeMessageBox(main_window, WorkerStartFailedText(language).c_str(),
                         kUpdateResultTitle, MB_OK | MB_ICONERROR);
}
