/*
 * Registers the main window for disk-interface notices and removes that registration, keeping the
 * handle in g_hDevNotify so the two calls pair.
 */
#include "window/disk_notification.h"

#include <dbt.h>
#include <initguid.h>
#include <ntddstor.h>

#include "window/app_state.h"
#include "platform/app_sys.h"

void RegisterDiskNotification(HWND window)
{
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;   // 32
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // Only disk-interface arrivals and removals reach the window.
    filter.dbcc_classguid = GUID_DEVINTERFACE_DISK;
    g_hDevNotify =
        app_sys->RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

void UnregisterDiskNotification()
{
    if (g_hDevNotify)
        app_sys->UnregisterDeviceNotification(g_hDevNotify);
    // Cleared in every case, so a second call does nothing.
    g_hDevNotify = nullptr;
}
