#include "update/device_eject.h"

#include <windows.h>
#include <cfgmgr32.h>

#include <iostream>
#include <vector>

#include "platform/app_sys.h"

namespace {

constexpr ULONG kVetoNameChars = MAX_PATH;

// One line on a wide stream. A character the stream cannot convert must not
// leave it failed for every later line.
void WideLine(std::wostream &stream, const std::wstring &text)
{
    stream << text << std::endl;
    stream.clear();
}

}  // namespace

bool EjectDevice(const std::wstring &instance_id)
{
    // An empty identifier would locate the root of the device tree; it names
    // no disk, so it is refused as the configuration manager refuses a bad one.
    if (instance_id.empty()) {
        WideLine(std::wcerr, L"CM_Locate_DevNodeW failed: " + std::to_wstring(CR_INVALID_DEVICE_ID));
        return false;
    }

    // The call takes a writable identifier.
    std::vector<wchar_t> id(instance_id.begin(), instance_id.end());
    id.push_back(L'\0');

    DEVINST node = 0;
    const CONFIGRET located = app_sys->CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL);
    if (located != CR_SUCCESS) {
        WideLine(std::wcerr, L"CM_Locate_DevNodeW failed: " + std::to_wstring(located));
        return false;
    }

    DEVINST parent = 0;
    app_sys->CM_Get_Parent(&parent, node, 0);   // stays 0 without a parent

    PNP_VETO_TYPE veto_type = PNP_VetoTypeUnknown;
    wchar_t veto_name[kVetoNameChars] = {};
    if (app_sys->CM_Request_Device_EjectW(node, &veto_type, veto_name, kVetoNameChars, 0) ==
        CR_SUCCESS) {
        WideLine(std::wcout, L"Eject successful (disk node)!");
        return true;
    }
    if (app_sys->CM_Request_Device_EjectW(parent, &veto_type, veto_name, kVetoNameChars, 0) ==
        CR_SUCCESS) {
        WideLine(std::wcout, L"Eject successful!");
        return true;
    }
    veto_name[kVetoNameChars - 1] = L'\0';
    WideLine(std::wcerr, L"Eject failed. VetoType=" + std::to_wstring(int(veto_type)) +
                             L" VetoName=" + veto_name);
    return false;
}
