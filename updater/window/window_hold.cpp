#include "window/window_hold.h"

#include <atomic>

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
