// Entry routine of KelvoFWUpdate: version line and first log records, common
// controls and COM, the device library, the main window and its message loop.
// Afterwards the temporary library file is removed.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "shell/app_log.h"
#include "shell/app_state.h"
#include "shell/device_refresh.h"
#include "shell/main_window.h"
#include "update/update_guard.h"
#include "update/util_api.h"

namespace {

// The library has to be unloaded before its file can be deleted, and no
// thread may be inside it then: the window goes away at once, then an update
// worker that still runs is waited for, and a refresh under way is stopped
// (it ends after the drive it is reading). While the worker may still call
// the window's thread, that thread goes on taking its messages.
void ShutDown()
{
    if (g_hMainWnd && IsWindow(g_hMainWnd))
        DestroyWindow(g_hMainWnd);
    while (UpdateRunning()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    WaitForUpdateWorkers();   // past their last window call
    StopDeviceRefresh();
    UnloadUtilDll();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    LogStartup(ReadWindowsVersion());

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    InitUtilDll();

    int exit_code = 1;
    if (BuildMainWindow(instance))
        exit_code = RunMainWindow();
    ShutDown();
    return exit_code;
}
