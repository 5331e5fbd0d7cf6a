// The device list as the tests build it beside the program's own window code:
// a report-view list view with the five columns Name, PhysicalDrive, Size,
// FwRev and MountPath, whole rows selected. Header-only.
#pragma once

#include <windows.h>
#include <commctrl.h>

namespace kt {

inline HWND make_device_list(HWND parent, int x, int y, int width, int height)
{
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    HWND list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                                WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOSORTHEADER, x, y, width,
                                height, parent, reinterpret_cast<HMENU>(1001),
                                GetModuleHandleW(nullptr), nullptr);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
    const wchar_t *headers[] = {L"Name", L"PhysicalDrive", L"Size", L"FwRev", L"MountPath"};
    for (int i = 0; i < 5; ++i) {
        LVCOLUMNW col{};
        col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
        col.fmt = LVCFMT_LEFT;
        col.cx = i == 0 ? 200 : 150;
        col.pszText = const_cast<wchar_t *>(headers[i]);
        SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&col));
    }
    return list;
}

}  // namespace kt
