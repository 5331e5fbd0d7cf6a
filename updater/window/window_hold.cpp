#include "window/window_hold.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "update/update_texts.h"
#include "window/device_refresh.h"

namespace {

std::atomic<bool> g_window_held{false};
std::atomic<int> g_runs{0};

}  // namespace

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

namespace {

// Runs showing their result box, and an interruption kept for the end of the
// last run; both under one lock with the run count's decrease, so that a
// request is never kept after the run it waits for has ended.
std::mutex g_result_mutex;
int g_result_runs = 0;
struct KeptInterruption {
    HWND window;
    UINT message;
    WPARAM wparam;
};
std::optional<KeptInterruption> g_kept;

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

void UpdateRunScope::ShowsResult()
{
    std::lock_guard<std::mutex> lock(g_result_mutex);
    if (!concluded_ && !shows_result_) {
        shows_result_ = true;
        ++g_result_runs;
    }
}

void UpdateRunScope::Conclude()
{
    std::optional<KeptInterruption> kept;
    {
        std::lock_guard<std::mutex> lock(g_result_mutex);
        if (concluded_)
            return;
        concluded_ = true;
        if (shows_result_)
            --g_result_runs;
        if (g_runs.fetch_sub(1) == 1)
            kept = std::exchange(g_kept, std::nullopt);
    }
    if (kept)
        PostMessageW(kept->window, kept->message, kept->wparam, 0);
}

bool DeferInterruptionToRunEnd(HWND window, UINT message, WPARAM wparam)
{
    std::lock_guard<std::mutex> lock(g_result_mutex);
    const int runs = g_runs.load();
    if (runs == 0 || g_result_runs < runs)
        return false;
    if (!g_kept)
        g_kept = KeptInterruption{window, message, wparam};
    return true;
}

namespace {
thread_local UpdateRunScope *t_worker_run = nullptr;
}

void SetWorkerRun(UpdateRunScope *run)
{
    t_worker_run = run;
}

void WorkerRunShowsResult()
{
    if (t_worker_run)
        t_worker_run->ShowsResult();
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
