// Shared pieces of the application shell's tests: the real main window built
// on the test's thread over the simulated host (both OS-call tables) with the
// in-process library in UtilApi, and helpers that read its children back.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/device_list.h"
#include "window/app_state.h"
#include "window/main_window.h"
#include "window/ui_texts.h"
#include "window/app_state.h"
#include "window/device_refresh.h"
#include "window/main_window.h"
#include "window/ui_texts.h"
#include "sim/vendor_drive.h"
#include "support/box_driver.h"
#include "updater/updater_fixture.h"

namespace st {

constexpr LANGID kEnglish = 0x0409;
constexpr LANGID kChinese = 2052;

inline std::string rect_text(const RECT &r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

// The main window of the program, built in the test's thread.
class MainWindowTest : public ut::HostTest {
protected:
    ~MainWindowTest() override { destroy(); }

    // Destroys the window as closing it would and forgets its handles.
    void destroy()
    {
        // No refresh may outlive the simulated host it reads.
        StopDeviceRefresh();
        if (g_hMainWnd)
            DestroyWindow(g_hMainWnd);   // WM_DESTROY -> QuitApp
        UnregisterClassW(kMainClassName, GetModuleHandleW(nullptr));
        drain_messages();
        g_hMainWnd = g_hListView = g_hUpdateButton = g_hStatusBar = nullptr;
        g_hDevNotify = nullptr;
        g_bTopmost = false;
        DeviceList.clear();
        MountPathMap.clear();
    }

    void build(LANGID language = kEnglish)
    {
        host_.set_language(language);
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
        ASSERT_TRUE(BuildMainWindow(GetModuleHandleW(nullptr)));
        ASSERT_NE(nullptr, g_hMainWnd);
        wait_for_list();
    }

public:
    // Handles this thread's messages until no refresh of the device list is
    // under way and the last one is shown (a guard against a hang, not a
    // timing assumption).
    static void wait_for_list()
    {
        const DWORD start = GetTickCount();
        while (!DeviceRefreshIdle()) {
            if (GetTickCount() - start >= 60000) {
                ADD_FAILURE() << "the device list was not refreshed";
                return;
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            drain_messages();
        }
    }

protected:
    // A supported disk with a vendor drive behind it.
    size_t add_kelvo(uint32_t number, const std::string &serial, const std::string &model = "VD410",
                     const std::string &revision = "V1.5.3")
    {
        sim::HostDisk d = ut::kelvo_disk(number, model, serial);
        d.drive = std::make_shared<sim::VendorDrive>(
            sim::FwIdentity{model, "1TB", revision, "abcdef01"});
        return host_.add_disk(d);
    }

    // Posted and sent messages of this thread, handled as the message loop
    // would; returns the exit code when a quit message was among them.
    static std::optional<int> drain_messages()
    {
        std::optional<int> quit;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = int(msg.wParam);
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        return quit;
    }

    // Sends a command; a refresh it asks for has been shown on return.
    static LRESULT command(int id)
    {
        const LRESULT result = SendMessageW(g_hMainWnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
        wait_for_list();
        return result;
    }

    static int rows() { return int(SendMessageW(g_hListView, LVM_GETITEMCOUNT, 0, 0)); }

    static std::wstring cell(int row, int column)
    {
        wchar_t text[512] = {};
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = 512;
        SendMessageW(g_hListView, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
        return text;
    }

    static void select_rows(std::initializer_list<int> selected)
    {
        LVITEMW none{};
        none.stateMask = LVIS_SELECTED;
        SendMessageW(g_hListView, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&none));
        for (int row : selected) {
            LVITEMW item{};
            item.stateMask = LVIS_SELECTED;
            item.state = LVIS_SELECTED;
            SendMessageW(g_hListView, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
        }
    }

    // A child's rectangle in its parent's client coordinates.
    static RECT child_rect(HWND child)
    {
        RECT r{};
        GetWindowRect(child, &r);
        MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT *>(&r), 2);
        return r;
    }
};

// A message box shown while `action` runs: its caption, text and owner,
// answered with `answer` (tests/support's watcher; later boxes get the same).
struct MessageBoxSeen {
    bool shown = false;
    std::wstring caption;
    std::wstring text;
    HWND owner = nullptr;
};

inline MessageBoxSeen answer_message_box(int answer, const std::function<void()> &action)
{
    std::vector<kt::SeenBox> boxes;
    {
        kt::BoxDriver driver(nullptr, [answer](const kt::SeenBox &, size_t) {
            return std::optional<int>(answer);
        });
        action();
        boxes = driver.boxes();
    }
    MessageBoxSeen seen;
    if (!boxes.empty()) {
        seen.shown = true;
        seen.caption = boxes[0].caption;
        seen.text = boxes[0].text;
        seen.owner = boxes[0].owner;
    }
    return seen;
}

}  // namespace st
