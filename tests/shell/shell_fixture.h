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
#include "shell/app_state.h"
#include "shell/device_refresh.h"
#include "shell/main_window.h"
#include "shell/ui_texts.h"
#include "sim/vendor_drive.h"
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

// A message box shown by the window thread while `action` runs: its caption
// and text, answered with `answer`. A thread timer finds it from inside the
// box's own modal loop.
struct MessageBoxSeen {
    bool shown = false;
    std::wstring caption;
    std::wstring text;
    HWND owner = nullptr;
};

namespace detail {
inline MessageBoxSeen *seen_now = nullptr;
inline int answer_now = 0;

inline BOOL CALLBACK answer_box(HWND window, LPARAM)
{
    wchar_t cls[64] = {};
    GetClassNameW(window, cls, 64);
    if (std::wstring(cls) != L"#32770" || !IsWindowVisible(window) || seen_now->shown)
        return TRUE;
    wchar_t caption[256] = {}, text[1024] = {};
    GetWindowTextW(window, caption, 256);
    GetDlgItemTextW(window, 0xFFFF, text, 1024);
    seen_now->shown = true;
    seen_now->caption = caption;
    seen_now->text = text;
    seen_now->owner = GetWindow(window, GW_OWNER);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(answer_now, BN_CLICKED), 0);
    return FALSE;
}

inline void CALLBACK look_for_box(HWND, UINT, UINT_PTR, DWORD)
{
    if (seen_now)
        EnumThreadWindows(GetCurrentThreadId(), answer_box, 0);
}
}  // namespace detail

inline MessageBoxSeen answer_message_box(int answer, const std::function<void()> &action)
{
    MessageBoxSeen seen;
    detail::seen_now = &seen;
    detail::answer_now = answer;
    UINT_PTR timer = SetTimer(nullptr, 0, 20, detail::look_for_box);
    action();
    KillTimer(nullptr, timer);
    detail::seen_now = nullptr;
    return seen;
}

}  // namespace st
