/*
 * Maps a drive's progress to one value for the taskbar button, where each drive of the run has an
 * equal share of 100 units, and sends only what differs from what is shown. g_shown, g_has_value
 * and g_run_failed persist between calls. Once a drive fails, the bar stays red until
 * EndTaskbarProgress resets it.
 */
#include "update/taskbar_progress.h"

#include "platform/app_sys.h"

namespace {

constexpr ULONGLONG kDriveShare = 100;   // a drive's part of the run, in percent

// What the button shows now (changed on the window's thread only).
TaskbarValue g_shown;
bool g_run_failed = false;
bool g_has_value = false;   // a run's value has been shown

void show(HWND window, const TaskbarValue &value)
{
    if (value.state != g_shown.state)
        app_sys->TaskbarSetProgressState(window, value.state);
    if (value.state != TBPF_NOPROGRESS &&
        (!g_has_value || value.completed != g_shown.completed || value.total != g_shown.total))
        app_sys->TaskbarSetProgressValue(window, value.completed, value.total);
    // After a NOPROGRESS value, the next value is sent even if its numbers are unchanged.
    g_has_value = value.state != TBPF_NOPROGRESS;
    g_shown = value;
}

}  // namespace

TaskbarValue TaskbarValueFor(const FlashProgress &progress, bool failed)
{
    const ULONGLONG count = progress.count ? progress.count : 1;
    // Drive 2 of 3 writing at 40% gives 100 + 40 = 140 completed out of 300.
    const ULONGLONG before = progress.position > 1 ? progress.position - 1 : 0;
    ULONGLONG own = 0;
    switch (progress.phase) {
    case FlashPhase::Authorizing:
        own = 0;
        break;
    case FlashPhase::Writing:
        own = progress.percent < kDriveShare ? progress.percent : kDriveShare;
        break;
    case FlashPhase::Verifying:
        own = kDriveShare;
        break;
    }
    const ULONGLONG total = count * kDriveShare;
    ULONGLONG completed = before * kDriveShare + own;
    // A position past count still shows a full bar, never more.
    if (completed > total)
        completed = total;
    return TaskbarValue{failed ? TBPF_ERROR : TBPF_NORMAL, completed, total};
}

void ShowTaskbarProgress(HWND window, const FlashProgress &progress)
{
    show(window, TaskbarValueFor(progress, g_run_failed));
}

void ShowTaskbarDriveFailed(HWND window)
{
    g_run_failed = true;
    TaskbarValue value = g_shown;
    value.state = TBPF_ERROR;
    if (!g_has_value)
        value.total = kDriveShare;   // failed before any progress: an empty red bar
    show(window, value);
}

void EndTaskbarProgress(HWND window)
{
    g_run_failed = false;
    show(window, TaskbarValue{});
}
