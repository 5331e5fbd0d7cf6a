// Registration of the main window for disk-interface arrival and removal
// notices. Start-up registers once; the update runs unregister while they
// work and register again when they end. The handle lives in g_hDevNotify.
#pragma once

#include <windows.h>

// RegisterDeviceNotificationW on the window for GUID_DEVINTERFACE_DISK
// interfaces; the result replaces g_hDevNotify and is not tested.
void RegisterDiskNotification(HWND window);

// UnregisterDeviceNotification with g_hDevNotify, which becomes null.
void UnregisterDiskNotification();
