/*
 * Defines the shared state; everything starts empty or null, and Topmost starts off.
 */
#include "shell/app_state.h"

std::vector<DeviceInfo> DeviceList;
std::map<uint32_t, std::wstring> MountPathMap;

HWND g_hMainWnd = nullptr;
HWND g_hListView = nullptr;
HWND g_hUpdateButton = nullptr;
HWND g_hStatusBar = nullptr;
HDEVNOTIFY g_hDevNotify = nullptr;
bool g_bTopmost = false;
