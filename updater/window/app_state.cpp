/*
 * Defines the window's shared handles and the topmost flag, all starting null or false.
 */
#include "window/app_state.h"

HWND g_hMainWnd = nullptr;
HWND g_hListView = nullptr;
HWND g_hUpdateButton = nullptr;
HWND g_hStatusBar = nullptr;
HDEVNOTIFY g_hDevNotify = nullptr;
bool g_bTopmost = false;
