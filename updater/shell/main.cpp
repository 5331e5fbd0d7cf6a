// Entry routine of KelvoFWUpdate.
//
// Start-up as it stands: the version line and the first log records, then the
// device library is extracted and bound. The library is unloaded and its
// temporary file removed before the process ends.
#include <windows.h>

#include "shell/app_log.h"
#include "update/util_api.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    LogStartup(ReadWindowsVersion());
    InitUtilDll();
    UnloadUtilDll();
    return 0;
}
