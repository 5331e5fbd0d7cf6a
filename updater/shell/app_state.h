// Program-wide state: the disks of the last refresh and the window's handles.
// Used on the window's thread; the update worker reads them while the window
// is disabled and device notifications are off, so nothing here is locked.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "discovery/device_info.h"

// Every enumerated disk of the last refresh, in enumeration order.
extern std::vector<DeviceInfo> DeviceList;
// Disk number -> the roots of its drive letters, written one after another.
extern std::map<uint32_t, std::wstring> MountPathMap;

extern HWND g_hMainWnd;        // main window
extern HWND g_hListView;       // device list (SysListView32, id 1001)
extern HWND g_hUpdateButton;   // "FWUpdate" button (id 1102)
extern HWND g_hStatusBar;      // status bar (id 1)
extern HDEVNOTIFY g_hDevNotify;  // disk-interface notification registration
extern bool g_bTopmost;        // Settings -> Topmost
