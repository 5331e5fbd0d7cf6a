/*
 * Builds and runs the main window. BuildMainWindow registers the class and creates the window,
 * menu, device list and update button. It then fits them to the window's DPI and registers for
 * disk notices, after which RunMainWindow shows the window and pumps messages. Each control's
 * original font is recorded, so a DPI change can install a scaled message font and a return to 96
 * DPI can restore the originals. Child rectangles come from the layout helpers, given the client
 * size and DPI.
 */
#include "window/main_window.h"

#include <commctrl.h>

#include <cwchar>
#include <utility>

#include "discovery/device_list.h"
#include "window/app_state.h"
#include "window/disk_notification.h"
#include "window/ui_texts.h"
#include "window/window_proc.h"
#include "window/device_list_view.h"
#include "window/app_state.h"
#include "platform/app_sys.h"
#include "window/disk_notification.h"
#include "window/ui_texts.h"
#include "window/window_layout.h"
#include "window/window_proc.h"

namespace {

constexpr COLORREF kListTextColour = RGB(10, 10, 160);
// Moves and resizes keep the z-order and never activate the window.
constexpr UINT kMoveFlags = SWP_NOACTIVATE | SWP_NOZORDER;

// The message font made for the window's DPI (none at 96 DPI), and the fonts
// the list and the status bar had of their own when created.
HFONT g_dpi_font = nullptr;
HFONT g_list_own_font = nullptr;
HFONT g_status_own_font = nullptr;

// The system's message font at `dpi`; null when the system gives none.
HFONT message_font(UINT dpi)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!app_sys->SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                                             dpi))
        return nullptr;
    // The caller owns the returned font; ApplyDpiToChildren keeps it in g_dpi_font and deletes it
    // when it is replaced.
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

void set_font(HWND control, HFONT font)
{
    // Controls not yet created are skipped; TRUE makes the control redraw with the new font.
    if (control)
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

HFONT font_of(HWND control)
{
    return control ? reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)) : nullptr;
}

// Copies a text into a fixed buffer of `N` characters, cut to fit.
template <size_t N>
void copy_text(wchar_t (&buffer)[N], const wchar_t *text)
{
    // wcsncpy leaves no terminator when the text fills the buffer, so the last slot is set
    // explicitly; a 1024-character buffer keeps at most 1023 characters.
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
    // The system arrow cursor, not one from the module.
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The +1 is how a system colour index is passed as a class background brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kMainClassName;
    return RegisterClassW(&wc);
}

HWND CreateMainWindow(HINSTANCE instance)
{
    // The window is created at the 96-DPI size because its DPI is not known until it exists.
    const SIZE base = MainWindowSize(kBaseDpi);
    g_hMainWnd = CreateWindowExW(WS_EX_APPWINDOW, kMainClassName, kMainTitle, WS_OVERLAPPEDWINDOW,
                                 CW_USEDEFAULT, CW_USEDEFAULT, base.cx, base.cy, nullptr, nullptr,
                                 instance, nullptr);
    // Its DPI is known once it exists: the monitor it was placed on.
    const UINT dpi = MainWindowDpi(g_hMainWnd);
    // At base DPI the window keeps its size. If creation failed, the null check stops the resize,
    // because MainWindowDpi returns the base value for a null handle.
    if (g_hMainWnd && dpi != kBaseDpi) {
        const SIZE scaled = MainWindowSize(dpi);
        // SWP_NOMOVE keeps the position the system chose.
        SetWindowPos(g_hMainWnd, nullptr, 0, 0, scaled.cx, scaled.cy, SWP_NOMOVE | kMoveFlags);
    }
    return g_hMainWnd;
}

HWND CreateStatusBar(HWND parent)
{
    wchar_t text[1024];
    copy_text(text, kStatusText.pick(IsChineseUi()));
    g_hStatusBar = CreateStatusWindowW(WS_CHILD | WS_VISIBLE, text, parent, kStatusBarId);
    // Recorded before any DPI font is set, so ApplyDpiToChildren can give it back at 96 DPI.
    g_status_own_font = font_of(g_hStatusBar);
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
    // The check mark reflects g_bTopmost only as it is when the menu is built.
    AppendMenuW(settings, MF_STRING | (g_bTopmost ? MF_CHECKED : MF_UNCHECKED), kCmdTopmost,
                kMenuTopmost.pick(zh));
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(settings), kMenuSettings.pick(zh));

    HMENU help = CreatePopupMenu();
    AppendMenuW(help, MF_STRING, kCmdAbout, kMenuAbout.pick(zh));
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), kMenuHelp.pick(zh));

    // Setting the menu bar changes the client height, and it comes before the list and button are
    // placed from the client rectangle.
    SetMenu(window, bar);
}

HWND CreateDeviceListView(HWND parent, HINSTANCE instance)
{
    RECT client{};
    GetClientRect(parent, &client);
    const UINT dpi = MainWindowDpi(parent);
    // Positions come from the client size in pixels and the window's DPI.
    const RECT r = CreationLayout(client.right, client.bottom, dpi).list;
    g_hListView = CreateWindowExW(
        WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
        WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | LVS_REPORT | LVS_NOSORTHEADER, r.left, r.top,
        r.right - r.left, r.bottom - r.top, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListViewId)), instance, nullptr);
    // Recorded before any DPI font replaces it, so it can be restored at 96 DPI.
    g_list_own_font = font_of(g_hListView);

    SendMessageW(g_hListView, LVM_SETTEXTCOLOR, 0, kListTextColour);
    // A mask of 0 applies the value to every extended style, so only full-row selection ends up
    // set.
    SendMessageW(g_hListView, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);

    const bool zh = IsChineseUi();
    const auto widths = ColumnWidths(dpi);
    for (int i = 0; i < kDeviceColumnCount; ++i) {
        wchar_t header[260];
        // Headers longer than 259 characters are cut.
        copy_text(header, kDeviceColumns[i].header.pick(zh));
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
        column.fmt = LVCFMT_LEFT;
        column.cx = widths[size_t(i)];
        column.pszText = header;
        SendMessageW(g_hListView, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }

    // The list exists before the first refresh is asked for. The button does not exist yet, so its
    // state is set in CreateUpdateButton.
    RefreshDeviceList();
    return g_hListView;
}

HWND CreateUpdateButton(HWND parent, HINSTANCE instance)
{
    RECT client{};
    GetClientRect(parent, &client);
    const RECT r = CreationLayout(client.right, client.bottom, MainWindowDpi(parent)).button;
    wchar_t label[260];
    copy_text(label, kUpdateButtonText.pick(IsChineseUi()));
    g_hUpdateButton = CreateWindowExW(
        WS_EX_NOPARENTNOTIFY, L"Button", label, WS_CHILD | WS_VISIBLE | WS_TABSTOP, r.left, r.top,
        r.right - r.left, r.bottom - r.top, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCmdUpdate)), instance, nullptr);
    // The stock GUI font, the same one ApplyDpiToChildren falls back to at 96 DPI.
    SendMessageW(g_hUpdateButton, WM_SETFONT,
                 reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
    // Catches up with the rows already in the list, since SyncUpdateButton did nothing while the
    // button was missing.
    SyncUpdateButton();
    return g_hUpdateButton;
}

void LayoutMainWindow(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    // ResizeLayout is used here, while creation uses CreationLayout; both take client pixels and
    // the DPI.
    const ChildLayout layout = ResizeLayout(client.right, client.bottom, MainWindowDpi(window));
    for (auto [child, r] : {std::pair{g_hListView, layout.list},
                            std::pair{g_hUpdateButton, layout.button}}) {
        if (child)
            SetWindowPos(child, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         kMoveFlags);
    }
    if (g_hStatusBar)
        SendMessageW(g_hStatusBar, WM_SIZE, 0, 0);
}

UINT MainWindowDpi(HWND window)
{
    const UINT dpi = window ? app_sys->GetDpiForWindow(window) : 0;
    // A result of 0, for a null window or no answer, falls back to the base DPI, so callers never
    // scale by zero.
    return dpi ? dpi : kBaseDpi;
}

void ApplyDpiToChildren(UINT dpi)
{
    // At base DPI no font is made, and each control gets back the font it started with.
    HFONT made = dpi != kBaseDpi ? message_font(dpi) : nullptr;
    set_font(g_hUpdateButton, made ? made : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    set_font(g_hListView, made ? made : g_list_own_font);
    set_font(g_hStatusBar, made ? made : g_status_own_font);
    // The font made before is no longer in use by any control.
    if (g_dpi_font)
        DeleteObject(g_dpi_font);
    // Stays null at base DPI, so the next change has nothing to delete.
    g_dpi_font = made;

    if (g_hListView) {
        const auto widths = ColumnWidths(dpi);
        for (int i = 0; i < kDeviceColumnCount; ++i)
            SendMessageW(g_hListView, LVM_SETCOLUMNWIDTH, i, MAKELPARAM(widths[size_t(i)], 0));
    }
}

void HandleDpiChanged(HWND window, UINT dpi, const RECT &suggested)
{
    // A zero DPI is treated as the base value.
    ApplyDpiToChildren(dpi ? dpi : kBaseDpi);
    // The window takes the rectangle the system suggests for the new DPI.
    SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, kMoveFlags);
    // The rectangle may keep the size, and then no WM_SIZE comes.
    LayoutMainWindow(window);
}

bool BuildMainWindow(HINSTANCE instance)
{
    // Nothing else is created when the class cannot be registered.
    if (!RegisterMainWindowClass(instance))
        return false;
    HWND window = CreateMainWindow(instance);
    BuildMainMenu(window);
    // The list view is made before the button, so the button's first sync can read the row count.
    CreateDeviceListView(window, instance);
    CreateUpdateButton(window, instance);
    // At 96 DPI the controls keep the fonts they were made with.
    const UINT dpi = MainWindowDpi(window);
    if (dpi != kBaseDpi) {
        ApplyDpiToChildren(dpi);
        if (g_hStatusBar)
            SendMessageW(g_hStatusBar, WM_SIZE, 0, 0);   // its height follows the font
    }
    // Registered last, once the list exists to be refreshed.
    RegisterDiskNotification(window);
    return true;
}

int RunMainWindow()
{
    // SW_SHOWDEFAULT uses the show state the process was started with.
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
    // The exit code given to PostQuitMessage comes back in the WM_QUIT message's wParam.
    return int(msg.wParam);
}
