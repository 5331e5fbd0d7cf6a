/*
 * Fills the function table with the operating system's own functions. The initialiser is
 * positional, so its entries must follow the order in which the table declares its fields.
 */
#include "shell/app_sys.h"

const AppSysOps app_sys_real = {
    SetupDiGetClassDevsW,
    SetupDiEnumDeviceInterfaces,
    SetupDiGetDeviceInterfaceDetailW,
    SetupDiGetDeviceRegistryPropertyW,
    SetupDiDestroyDeviceInfoList,
    CM_Get_Device_IDW,
    CM_Locate_DevNodeW,
    CM_Get_Parent,
    CM_Request_Device_EjectW,
    CreateFileW,
    DeviceIoControl,
    CloseHandle,
    GetLastError,
    GetLogicalDriveStringsW,
    Sleep,
    GetUserDefaultUILanguage,
    GetOpenFileNameW,
    RegisterDeviceNotificationW,
    UnregisterDeviceNotification,
    SetThreadExecutionState,
};
