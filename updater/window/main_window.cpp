#include "window/main_window.h"

#include <commctrl.h>

#include <cwchar>

#include "discovery/device_list.h"
#include "window/app_state.h"
#include "window/disk_notification.h"
#include "window/ui_texts.h"
#include "window/window_proc.h"
#include "window/device_list_view.h"

namespace {

constexpr int kMargin = 15;                       // around the list
constexpr int kListBottomReserveAtCreation = 150;  // below the list as created
constexpr int kListBottomReserve = 100;            // below the list after a resize
constexpr int kButtonWidth = 120;
constexpr int kButtonHeight = 40;
constexpr int kButtonFromBottom = 80;
constexpr COLORREF kListTextColour = RGB(10, 10, 160);

// The list's rectangle for a client area of cw x ch.
RECT list_rect(int cw, int ch, int bottom_reserve)
{
    return RECT{kMargin, kMargin, cw - kMargin, ch - kMargin - bottom_reserve};
}

// Copies a text into a fixed buffer of `N` characters, cut to fit.
template <size_t N>
void copy_text(wchar_t (&buffer)[N], const wchar_t *text)
{
    std::wcsncpy(buffer, text, N - 1);
    buffer[N - 1] = L'\0';
}

}  // namespace

ATOM RegisterMainWindowClass(HINSTANCE instance)
{
    WNDCLASSW wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconId));
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kMainClassName;
    return RegisterClassW(&wc);
}

HWND CreateMainWindow(HINSTANCE instance)
{
    g_hMainWnd = CreateWindowExW(WS_EX_APPWINDOW, kMainClassName, kMainTitle, WS_OVERLAPPEDWINDOW,
                                 CW_USEDEFAULT, CW_USEDEFAULT, kMainWidth, kMainHeight, nullptr,
                                 nullptr, instance, nullptr);
    return g_hMainWnd;
}

HWND CreateStatusBar(HWND parent)
{
    wchar_t text[1024];
    copy_text(text, kStatusText.pick(IsChineseUi()));
    g_hStatusBar = CreateStatusWindowW(WS_CHILD | WS_VISIBLE, text, parent, kStatusBarId);
    return g_hStatusBar;
}

void BuildMainMenu(HWND window)
{
    const bool zh = IsChineseUi();
    HMENU bar = CreateMenu();

    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, kCmdRefresh, kMenuRefresh.pick(zh));
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, kCmdExit, kMenuExit.pick(zh));
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), kMenuFile.pick(zh));

    HMENU settings = CreatePopupMenu();
    AppendMenuW(settings, MF_STRING | (g_bTopmost ? MF_CHECKED : MF_UNCHECKED), kCmdTopmost,
                kMenuTopmost.pick(zh));
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(settings), kMenuSettings.pick(zh));

    HMENU help = CreatePopupMenu();
    AppendMenuW(help, MF_STRING, kCmdAbout, kMenuAbout.pick(zh));
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), kMenuHelp.pick(zh));

    SetMenu(window, bar);
}

HWND CreateDeviceListView(HWND parent, HINSTANCE instance)
{
    RECT client{};
    GetClientRect(parent, &client);
    const RECT r = list_rect(client.right, client.bottom, kListBottomReserveAtCreation);
    g_hListView = CreateWindowExW(
        WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
        WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | LVS_REPORT | LVS_NOSORTHEADER, r.left, r.top,
        r.right - r.left, r.bottom - r.top, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListViewId)), instance, nullptr);

    SendMessageW(g_hListView, LVM_SETTEXTCOLOR, 0, kListTextColour);
    SendMessageW(g_hListView, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);

    const bool zh = IsChineseUi();
    for (int i = 0; i < kDeviceColumnCount; ++i) {
        wchar_t header[260];
        copy_text(header, kDeviceColumns[i].header.pick(zh));
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
        column.fmt = LVCFMT_LEFT;
        column.cx = kDeviceColumns[i].width;
        column.pszText = header;
        SendMessageW(g_hListView, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }

    RefreshDeviceList();
    return g_hListView;
}

HWND CreateUpdateButton(HWND parent, HINSTANCE instance)
{
    RECT client{};
    GetClientRect(parent, &client);
    wchar_t label[260];
    copy_text(label, kUpdateButtonText.pick(IsChineseUi()));
    g_hUpdateButton = CreateWindowExW(
        WS_EX_NOPARENTNOTIFY, L"Button", label, WS_CHILD | WS_VISIBLE | WS_TABSTOP,
        (client.right - kButtonWidth) / 2, client.bottom - kButtonFromBottom, kButtonWidth,
        kButtonHeight, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCmdUpdate)),
        instance, nullptr);
    SendMessageW(g_hUpdateButton, WM_SETFONT,
                 reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
    SyncUpdateButton();
    return g_hUpdateButton;
}

void LayoutMainWindow(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    const int cw = client.right;
    const int ch = client.bottom;
    constexpr UINT flags = SWP_NOACTIVATE | SWP_NOZORDER;
    if (g_hListView) {
        const RECT r = list_rect(cw, ch, kListBottomReserve);
        SetWindowPos(g_hListView, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     flags);
    }
    if (g_hUpdateButton)
        SetWindowPos(g_hUpdateButton, nullptr, (cw - kButtonWidth) / 2, ch - kButtonFromBottom,
                     kButtonWidth, kButtonHeight, flags);
    if (g_hStatusBar)
        SendMessageW(g_hStatusBar, WM_SIZE, 0, 0);
}

bool BuildMainWindow(HINSTANCE instance)
{
    if (!RegisterMainWindowClass(instance))
        return false;
    HWND window = CreateMainWindow(instance);
    BuildMainMenu(window);
    CreateDeviceListView(window, instance);
    CreateUpdateButton(window, instance);
    RegisterDiskNotification(window);
    return true;
}

int RunMainWindow()
{
    ShowWindow(g_hMainWnd, SW_SHOWDEFAULT);
    UpdateWindow(g_hMainWnd);

    MSG msg{};
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
        if (got == -1)   // only on an invalid argument; nothing more will come
            return 1;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return int(msg.wParam);
}
