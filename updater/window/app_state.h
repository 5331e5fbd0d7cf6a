// The window's handles (and, through discovery, the disks of the last
// refresh). Used on the window's thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "discovery/device_list.h"
#include "discovery/mount_paths.h"

extern HWND g_hMainWnd;        // main window
extern HWND g_hListView;       // device list (SysListView32, id 1001)
extern HWND g_hUpdateButton;   // "FWUpdate" button (id 1102)
extern HWND g_hStatusBar;      // status bar (id 1)
extern HDEVNOTIFY g_hDevNotify;  // disk-interface notification registration
extern bool g_bTopmost;        // Settings -> Topmost
