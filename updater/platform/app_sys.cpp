/*
 * Builds the table of real operating-system functions that production binds app_sys to. Most
 * entries are the system functions themselves. The two taskbar entries are local wrappers, because
 * ITaskbarList3 is a COM interface and not a plain function; both share one list object made on
 * the first call.
 */
#include "platform/app_sys.h"

namespace {

// The taskbar list of the window's thread, made on first use; that thread
// has initialised COM for its apartment. Null when the shell offers none.
ITaskbarList3 *taskbar_list()
{
    // Made once, on whichever thread calls first. A failed creation or HrInit leaves it null for
    // the rest of the run, with no retry, and the object is never released.
    static ITaskbarList3 *list = [] {
        ITaskbarList3 *made = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ITaskbarList3, reinterpret_cast<void **>(&made))))
            return static_cast<ITaskbarList3 *>(nullptr);
        if (FAILED(made->HrInit())) {
            made->Release();
            return static_cast<ITaskbarList3 *>(nullptr);
        }
        return made;
    }();
    return list;
}

HRESULT WINAPI TaskbarSetProgressStateReal(HWND window, TBPFLAG state)
{
    ITaskbarList3 *list = taskbar_list();
    return list ? list->SetProgressState(window, state) : E_NOINTERFACE;
}

HRESULT WINAPI TaskbarSetProgressValueReal(HWND window, ULONGLONG completed, ULONGLONG total)
{
    ITaskbarList3 *list = taskbar_list();
    return list ? list->SetProgressValue(window, completed, total) : E_NOINTERFACE;
}

}  // namespace

// Positional aggregate initialisation: the entries must stay in the order in which AppSysOps
// declares its fields.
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
    ShutdownBlockReasonCreate,
    ShutdownBlockReasonDestroy,
    CreateMutexW,
    FlushFileBuffers,
    GetSystemDirectoryW,
    RegGetValueW,
    GetSystemPowerStatus,
    SetDefaultDllDirectories,
    LoadLibraryW,
    GetDpiForWindow,
    SystemParametersInfoForDpi,
    TaskbarSetProgressStateReal,
    TaskbarSetProgressValueReal,
};
