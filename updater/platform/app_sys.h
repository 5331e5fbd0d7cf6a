// The program's road to the operating system's storage, device-setup and
// configuration-manager calls. Production points it at the real functions;
// tests and the simulated-host build point it at the simulator.
#pragma once

#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#include <commdlg.h>
#include <dbt.h>
#include <shobjidl.h>

struct AppSysOps {
    // Device setup.
    HDEVINFO (WINAPI *SetupDiGetClassDevsW)(const GUID *, PCWSTR, HWND, DWORD);
    BOOL (WINAPI *SetupDiEnumDeviceInterfaces)(HDEVINFO, PSP_DEVINFO_DATA, const GUID *, DWORD,
                                               PSP_DEVICE_INTERFACE_DATA);
    BOOL (WINAPI *SetupDiGetDeviceInterfaceDetailW)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA,
                                                    PSP_DEVICE_INTERFACE_DETAIL_DATA_W, DWORD,
                                                    PDWORD, PSP_DEVINFO_DATA);
    BOOL (WINAPI *SetupDiGetDeviceRegistryPropertyW)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD,
                                                     PBYTE, DWORD, PDWORD);
    BOOL (WINAPI *SetupDiDestroyDeviceInfoList)(HDEVINFO);
    // Configuration manager.
    CONFIGRET (WINAPI *CM_Get_Device_IDW)(DEVINST, PWSTR, ULONG, ULONG);
    CONFIGRET (WINAPI *CM_Locate_DevNodeW)(PDEVINST, DEVINSTID_W, ULONG);
    CONFIGRET (WINAPI *CM_Get_Parent)(PDEVINST, DEVINST, ULONG);
    CONFIGRET (WINAPI *CM_Request_Device_EjectW)(DEVINST, PPNP_VETO_TYPE, LPWSTR, ULONG, ULONG);
    // Storage queries on disks and volumes.
    HANDLE (WINAPI *CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                 HANDLE);
    BOOL (WINAPI *DeviceIoControl)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD,
                                   LPOVERLAPPED);
    BOOL (WINAPI *CloseHandle)(HANDLE);
    DWORD (WINAPI *GetLastError)(void);
    DWORD (WINAPI *GetLogicalDriveStringsW)(DWORD, LPWSTR);
    // Time, language and the file dialog.
    void (WINAPI *Sleep)(DWORD);
    LANGID (WINAPI *GetUserDefaultUILanguage)(void);
    BOOL (WINAPI *GetOpenFileNameW)(LPOPENFILENAMEW);
    // Device-change notifications of a window (the host sends WM_DEVICECHANGE
    // to registered windows when a disk interface comes or goes).
    HDEVNOTIFY (WINAPI *RegisterDeviceNotificationW)(HANDLE, LPVOID, DWORD);
    BOOL (WINAPI *UnregisterDeviceNotification)(HDEVNOTIFY);
    // Power requests: keeps the system awake while a download runs.
    EXECUTION_STATE (WINAPI *SetThreadExecutionState)(EXECUTION_STATE);
    // The reason the window gives for holding up the end of the session;
    // only the window's own thread may set or clear it.
    BOOL (WINAPI *ShutdownBlockReasonCreate)(HWND, LPCWSTR);
    BOOL (WINAPI *ShutdownBlockReasonDestroy)(HWND);
    // Named kernel objects shared by the program's processes on this computer
    // (one update at a time).
    HANDLE (WINAPI *CreateMutexW)(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR);
    // Before a drive is written: its volumes are flushed (and locked and
    // dismounted through DeviceIoControl), the disk holding Windows or a
    // page file is found, and the power source is read.
    BOOL (WINAPI *FlushFileBuffers)(HANDLE);
    UINT (WINAPI *GetSystemDirectoryW)(LPWSTR, UINT);
    LSTATUS (WINAPI *RegGetValueW)(HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID, LPDWORD);
    BOOL (WINAPI *GetSystemPowerStatus)(LPSYSTEM_POWER_STATUS);
    // Library loading: where the process looks for libraries named without
    // a path, and the load of the extracted device library by its full path.
    BOOL (WINAPI *SetDefaultDllDirectories)(DWORD);
    HMODULE (WINAPI *LoadLibraryW)(LPCWSTR);
    // Per-monitor DPI: the DPI a window is shown at, and system metrics (the
    // message font) for a given DPI.
    UINT (WINAPI *GetDpiForWindow)(HWND);
    BOOL (WINAPI *SystemParametersInfoForDpi)(UINT, UINT, PVOID, UINT, UINT);
    // Progress on the window's taskbar button (ITaskbarList3 of the window's
    // thread, so called on that thread only).
    HRESULT (WINAPI *TaskbarSetProgressState)(HWND, TBPFLAG);
    HRESULT (WINAPI *TaskbarSetProgressValue)(HWND, ULONGLONG, ULONGLONG);
};

// The real functions.
extern const AppSysOps app_sys_real;

// The table in use; never null. Defined by the binding object linked into
// each binary.
extern const AppSysOps *app_sys;
