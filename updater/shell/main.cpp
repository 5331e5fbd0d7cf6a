// Entry routine of KelvoFWUpdate: version line and first log records, common
// controls and COM, the device library, the main window and its message loop.
// Afterwards the temporary library file is removed.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "shell/app_log.h"
#include "shell/main_window.h"
#include "update/update_guard.h"
#include "update/util_api.h"

namespace {

// The library has to be unloaded before its file can be deleted. An update
// worker that still runs (the window was closed from outside while it was
// disabled) may be inside the library, so it then stays loaded and only the
// deletion is tried.
void RemoveUtilDll()
{
    if (!UpdateRunning()) {
        UnloadUtilDll();
    } else if (!UtilDllPath.empty()) {
        DeleteFileW(UtilDllPath.c_str());
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    const bool search_restricted = RestrictLibrarySearch();
    LogStartup(ReadWindowsVersion());
    if (!search_restricted)
        spdlog::error("SetDefaultDllDirectories failed");

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    InitUtilDll();

    int exit_code = 1;
    if (BuildMainWindow(instance))
        exit_code = RunMainWindow();
    RemoveUtilDll();
    return exit_code;
}
