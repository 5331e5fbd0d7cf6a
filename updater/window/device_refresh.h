// Refreshes of the device list, away from the window's thread. A pass
// (enumeration, descriptor and geometry queries, firmware reads) runs on one
// background thread; the window's thread only applies a finished pass, all
// rows in one step. Requests that arrive while a pass runs make one more pass;
// a pass that a newer request has overtaken is dropped unapplied. While an
// update runs, requests wait and are served by one pass after it.
#pragma once

#include <windows.h>

#include <functional>

// What the window does once the list of a device-change refresh is shown:
// nothing, or look for updated drives that have come back (removal: only
// note the drives that have gone).
enum class ReplugCheck { None, Removal, Arrival };

// Posted by the pass thread to the window that asked (wParam, lParam 0):
// a finished pass is ready to be applied.
inline constexpr UINT kMsgRefreshDone = WM_APP + 20;

// Asks for a refresh of the device list shown in `window` (the main window).
// Any thread.
void RequestDeviceRefresh(HWND window, ReplugCheck check = ReplugCheck::None);

// On the window's thread, on kMsgRefreshDone: shows the finished pass, if it
// is still the newest, then runs the replug check and whatever waited for
// the list to settle.
void ApplyFinishedRefresh();

// No pass runs, waits to run, or waits to be applied (deferred requests
// aside).
bool DeviceRefreshIdle();

// Runs `action` on the window's thread once the list is settled: at once when
// no pass is under way, otherwise right after the last one is applied.
void WhenDeviceListSettled(std::function<void()> action);

// Between Begin and End (any thread, nested), requests are held back; the
// last End serves them with one pass.
void BeginRefreshDeferral();
void EndRefreshDeferral();

// Stops the pass thread and waits for it: a pass under way ends before its
// next drive and nothing it found is applied; requests and waiting actions
// are dropped. A later request starts the thread again.
void StopDeviceRefresh();
