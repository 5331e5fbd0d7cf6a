// Shared pieces of the program-core tests: a recording sink on spdlog's
// default logger, a simulated host with simulated drives behind both OS-call
// tables, the in-process library bound into UtilApi, and a real list view.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "libphy/kelvo.h"
#include "window/app_state.h"
#include "sim/host.h"
#include "sim/phy_sys_sim.h"
#include "support/kelvo_disk.h"
#include "support/list_view.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "platform/util_api.h"

namespace ut {

// The spdlog capture lives in tests/support; these names stay for the
// existing tests.
using kt::LogCapture;
using kt::LogRecord;

// UtilApi bound to the library linked into the test program.
inline UtilApiTable in_process_library()
{
    UtilApiTable t;
    t.open = &KelvoOpenDevice;
    t.close = &KelvoCloseDevice;
    t.firmware_info = &KelvoGetFirmwareInfo;
    t.authorize = &KelvoAuthorize;
    t.update_fw = &KelvoUpdate_Fw;
    return t;
}

// Keeps UtilApi and UtilDllPath as they were.
class SavedUtilApi {
public:
    SavedUtilApi() : api_(UtilApi), path_(UtilDllPath) {}
    ~SavedUtilApi()
    {
        UtilApi = api_;
        UtilDllPath = path_;
    }

private:
    UtilApiTable api_;
    std::wstring path_;
};

// Kelvo disks and their geometries (tests/support).
using kt::kCylinders1TB;
using kt::kCylinders512GB;
using kt::kelvo_disk;

// The machine's own system disk.
inline sim::HostDisk system_disk(uint32_t number = 0)
{
    sim::HostDisk d;
    d.vendor = "";
    d.product = "Samsung SSD 870 EVO 500GB";
    d.serial = "S6PXNM0T123456A";
    d.disk_number = number;
    d.cylinders = kCylinders512GB;
    d.interface_path = L"\\\\?\\scsi#disk&ven_samsung&prod_ssd_870#4&1a2b3c&0&000000"
                       L"#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    d.instance_id = L"SCSI\\DISK&VEN_SAMSUNG&PROD_SSD_870\\4&1A2B3C&0&000000";
    d.friendly_name = L"Samsung SSD 870 EVO 500GB";
    return d;
}

// Simulated drives and host behind both OS-call tables, UtilApi bound to the
// in-process library, a fresh current directory for the library's logs.
class HostTest : public ::testing::Test {
protected:
    HostTest() : phy_scope_(sys_), host_(&sys_), app_scope_(host_)
    {
        UtilApi = in_process_library();
    }

    kt::TempCwd cwd_;
    SavedUtilApi saved_api_;
    sim::SimSys sys_;
    sim::ScopedPhySys phy_scope_;
    sim::SimHost host_;
    sim::ScopedAppSys app_scope_;
};

// A hidden parent window with a report-view SysListView32 of five columns
// and an update button, installed as g_hListView / g_hUpdateButton.
class ListViewWindow {
public:
    explicit ListViewWindow(bool with_button = true)
    {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&icc);
        parent_ = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 900, 520, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
        list_ = kt::make_device_list(parent_, 15, 15, 870, 340);
        if (with_button)
            button_ = CreateWindowExW(WS_EX_NOPARENTNOTIFY, L"Button", L"FWUpdate",
                                      WS_CHILD | WS_VISIBLE | WS_TABSTOP, 390, 400, 120, 40,
                                      parent_, HMENU(1102), GetModuleHandleW(nullptr), nullptr);
        saved_list_ = g_hListView;
        saved_button_ = g_hUpdateButton;
        g_hListView = list_;
        g_hUpdateButton = button_;
    }
    ~ListViewWindow()
    {
        g_hListView = saved_list_;
        g_hUpdateButton = saved_button_;
        DestroyWindow(parent_);
    }
    ListViewWindow(const ListViewWindow &) = delete;
    ListViewWindow &operator=(const ListViewWindow &) = delete;

    HWND list() const { return list_; }
    HWND button() const { return button_; }
    int rows() const { return int(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0)); }
    std::wstring cell(int row, int column) const
    {
        wchar_t text[512] = {};
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = 512;
        SendMessageW(list_, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
        return text;
    }
    std::vector<std::wstring> row(int r) const
    {
        std::vector<std::wstring> out;
        for (int c = 0; c < 5; ++c)
            out.push_back(cell(r, c));
        return out;
    }
    void clear() { SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0); }

private:
    HWND parent_ = nullptr;
    HWND list_ = nullptr;
    HWND button_ = nullptr;
    HWND saved_list_ = nullptr;
    HWND saved_button_ = nullptr;
};

}  // namespace ut
