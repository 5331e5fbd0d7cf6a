// Entry routine of KelvoFWUpdate: version line and first log records, then
// either the command line (any argument) or the window: common controls and
// COM, the device library, the main window and its message loop. Afterwards
// the temporary library file is removed.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/console_frontend.h"
#include "platform/text_conv.h"
#include "platform/app_folders.h"
#include "platform/console_streams.h"
#include "platform/log_file.h"
#include "platform/app_log.h"
#include "window/app_state.h"
#include "window/device_refresh.h"
#include "window/main_window.h"
#include "update/update_guard.h"
#include "platform/util_api.h"

#include <spdlog/spdlog.h>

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

// The arguments after the program's name, as UTF-8.
std::vector<std::string> ProgramArguments()
{
    std::vector<std::string> args;
    int count = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
        return args;
    for (int i = 1; i < count; ++i)
        args.push_back(Utf8FromWide(argv[i]));
    LocalFree(argv);
    return args;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    // Before anything can load a library by its bare name.
    const bool search_restricted = RestrictLibrarySearch();
    const std::vector<std::string> args = ProgramArguments();
    if (!args.empty())
        SetCommandOutput(BindCommandLineStreams());

    // The log file first, so that it holds the run from its first record.
    const std::wstring data_folder = ProgramDataFolder();
    if (!data_folder.empty() && CreateFolderTree(data_folder + L"\\logs"))
        AttachLogFile(data_folder + L"\\logs");
    LogStartup(ReadWindowsVersion());
    if (!search_restricted)
        spdlog::error("SetDefaultDllDirectories failed");

    if (!args.empty()) {
        InitUtilDll();
        const int exit_code = RunCommandLine(args, GetModuleHandleW(nullptr));
        RemoveUtilDll(UpdateRunning());
        return exit_code;
    }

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
