// The main window as start-up builds it: class, title, size, menu, device
// list, update button and status bar in both UI languages; the layout and
// the minimum size; the Topmost and About commands.
#include <gtest/gtest.h>

#include <vector>

#include "window/window_proc.h"
#include "shell_fixture.h"

namespace {

using st::MainWindowTest;

std::wstring window_text(HWND window)
{
    // The buffer is zero-filled, so a failed call yields an empty string; longer titles are cut at
    // 1023 characters.
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

// by is MF_BYPOSITION or MF_BYCOMMAND, which chooses how item is read.
std::wstring menu_text(HMENU menu, UINT item, UINT by)
{
    wchar_t text[256] = {};
    GetMenuStringW(menu, item, text, 256, by);
    return text;
}

struct LanguageCase {
    LANGID language;
    std::vector<std::wstring> headers;
    std::wstring status;
    std::wstring button;
    std::vector<std::wstring> popups;
    std::vector<std::wstring> items;   // Refresh, Exit, Topmost, About
};

// The third case uses a language outside the two listed, to check that it falls back to the
// English texts.
const LanguageCase kLanguageCases[] = {
    {st::kEnglish,
     {L"Name", L"PhysicalDrive", L"Size", L"FwRev", L"MountPath"},
     L"Auto-detect,click FWUpdate to Upgrade. may certain risks, Please Back up your data!",
     L"FWUpdate",
     {L"File", L"Settings", L"Help"},
     {L"Refresh", L"Exit", L"Topmost", L"About"}},
    {st::kChinese,
     {L"名称", L"物理盘符", L"大小", L"固件版本", L"挂载目录"},
     L"自动检测，点击“升级固件”执行升级。升级操作存在一定风险，请先备份数据！",
     L"升级固件",
     {L"文件", L"设置", L"帮助"},
     {L"刷新", L"退出", L"顶置", L"关于"}},
    // Any other language is shown in English.
    {0x0404,
     {L"Name", L"PhysicalDrive", L"Size", L"FwRev", L"MountPath"},
     L"Auto-detect,click FWUpdate to Upgrade. may certain risks, Please Back up your data!",
     L"FWUpdate",
     {L"File", L"Settings", L"Help"},
     {L"Refresh", L"Exit", L"Topmost", L"About"}},
};

// The window's texts for one language case.
void check_texts(const LanguageCase &c)
{
    // The list's header control reports the column count, which must be 5 before the column texts,
    // widths and left alignment are read one by one.
    HWND header = reinterpret_cast<HWND>(SendMessageW(g_hListView, LVM_GETHEADER, 0, 0));
    ASSERT_EQ(5, int(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)));
    const int widths[] = {200, 150, 150, 150, 150};
    for (int i = 0; i < 5; ++i) {
        wchar_t text[260] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.pszText = text;
        column.cchTextMax = 260;
        ASSERT_TRUE(SendMessageW(g_hListView, LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&column)));
        EXPECT_EQ(c.headers[i], text) << "column " << i;
        EXPECT_EQ(widths[i], column.cx) << "column " << i;
        EXPECT_EQ(LVCFMT_LEFT, column.fmt & LVCFMT_JUSTIFYMASK);
    }

    wchar_t status[1024] = {};
    // Part 0 of the status bar holds the whole hint text.
    SendMessageW(g_hStatusBar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(status));
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.button, window_text(g_hUpdateButton));

    HMENU bar = GetMenu(g_hMainWnd);
    ASSERT_NE(nullptr, bar);
    ASSERT_EQ(3, GetMenuItemCount(bar));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c.popups[i], menu_text(bar, i, MF_BYPOSITION));
    HMENU file = GetSubMenu(bar, 0);
    // File holds Refresh, a separator and Exit; Settings and Help each start with one command.
    ASSERT_EQ(3, GetMenuItemCount(file));
    EXPECT_EQ(UINT(kCmdRefresh), GetMenuItemID(file, 0));
    EXPECT_TRUE(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(UINT(kCmdExit), GetMenuItemID(file, 2));
    EXPECT_EQ(UINT(kCmdTopmost), GetMenuItemID(GetSubMenu(bar, 1), 0));
    EXPECT_EQ(UINT(kCmdAbout), GetMenuItemID(GetSubMenu(bar, 2), 0));
    // The item texts are read by command ID, so they are checked regardless of which popup holds
    // each item.
    const int ids[] = {kCmdRefresh, kCmdExit, kCmdTopmost, kCmdAbout};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(c.items[i], menu_text(bar, ids[i], MF_BYCOMMAND));
}

TEST_F(MainWindowTest, WindowClassTitleSizeStylesAndChildren)
{
    build();
    wchar_t cls[128] = {};
    GetClassNameW(g_hMainWnd, cls, 128);
    EXPECT_STREQ(L"KelvoFWUpdateForVD410AndVD420", cls);
    EXPECT_EQ(L"KelvoFirmwareUpdateFor VD410 & VD430", window_text(g_hMainWnd));
    RECT r{};
    GetWindowRect(g_hMainWnd, &r);
    EXPECT_EQ(900, r.right - r.left);
    EXPECT_EQ(520, r.bottom - r.top);
    // The style is masked, so extra style bits beyond WS_OVERLAPPEDWINDOW do not fail the check.
    EXPECT_EQ(DWORD(WS_OVERLAPPEDWINDOW), GetWindowLongW(g_hMainWnd, GWL_STYLE) & WS_OVERLAPPEDWINDOW);
    EXPECT_TRUE(GetWindowLongW(g_hMainWnd, GWL_EXSTYLE) & WS_EX_APPWINDOW);

    WNDCLASSW wc{};
    ASSERT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr), kMainClassName, &wc));
    EXPECT_EQ(UINT(CS_HREDRAW | CS_VREDRAW), wc.style);
    // COLOR_WINDOW + 1 is the system's encoding of a system-colour class brush.
    EXPECT_EQ(reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1), wc.hbrBackground);

    struct Child {
        HWND window;
        int id;
        const wchar_t *cls;
    };
    // Each child's parent, control ID and class are checked: the list is 1001, the button 1102 and
    // the status bar 1.
    for (const Child &c : {Child{g_hListView, 1001, L"SysListView32"},
                           Child{g_hUpdateButton, 1102, L"Button"},
                           Child{g_hStatusBar, 1, L"msctls_statusbar32"}}) {
        ASSERT_NE(nullptr, c.window) << c.id;
        EXPECT_EQ(g_hMainWnd, GetParent(c.window));
        EXPECT_EQ(c.id, GetDlgCtrlID(c.window));
        GetClassNameW(c.window, cls, 128);
        EXPECT_STREQ(c.cls, cls);
    }
    const LONG list_style = GetWindowLongW(g_hListView, GWL_STYLE);
    EXPECT_EQ(LVS_REPORT, list_style & LVS_TYPEMASK);
    EXPECT_TRUE(list_style & LVS_NOSORTHEADER);
    EXPECT_TRUE(GetWindowLongW(g_hListView, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    EXPECT_TRUE(SendMessageW(g_hListView, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT);
    EXPECT_EQ(RGB(10, 10, 160), COLORREF(SendMessageW(g_hListView, LVM_GETTEXTCOLOR, 0, 0)));
    EXPECT_EQ(reinterpret_cast<LRESULT>(GetStockObject(DEFAULT_GUI_FONT)),
              SendMessageW(g_hUpdateButton, WM_GETFONT, 0, 0));
    // A non-null g_hDevNotify shows that the window registered for device notices during start-up.
    EXPECT_NE(nullptr, g_hDevNotify);
}

TEST_F(MainWindowTest, ColumnsMenuButtonAndStatusBarFollowTheUiLanguage)
{
    for (const LanguageCase &c : kLanguageCases) {
        SCOPED_TRACE(c.language);
        // Each language gets a fresh window, which is destroyed afterwards, so no texts carry over
        // between cases.
        build(c.language);
        check_texts(c);
        destroy();
    }
}

struct ButtonCase {
    int kelvo_disks;
    bool enabled;
};

// Each case adds drives to those of the case before.
TEST_F(MainWindowTest, UpdateButtonIsEnabledOnlyWithListedDrives)
{
    // A system disk is present in every case. rows() is expected to equal only the Kelvo count, so
    // that disk never shows.
    host_.add_disk(ut::system_disk(0));
    int added = 0;
    for (ButtonCase c : {ButtonCase{0, false}, ButtonCase{1, true}, ButtonCase{2, true}}) {
        SCOPED_TRACE(c.kelvo_disks);
        // added persists across cases, so the second case adds drive 1 and the third adds only
        // drive 2.
        for (; added < c.kelvo_disks; ++added)
            add_kelvo(uint32_t(added + 1), "SN" + std::to_string(added));
        build();
        EXPECT_EQ(c.kelvo_disks, rows());
        EXPECT_EQ(c.enabled, bool(IsWindowEnabled(g_hUpdateButton)));
        destroy();
    }
}

TEST_F(MainWindowTest, RowsShowTheDrivesFirmwareThroughTheLibrary)
{
    add_kelvo(2, "SERIAL42", "VD430", "V2.0.7");
    build();
    ASSERT_EQ(1, rows());
    // Column 0 is the name, 1 the physical drive path and 3 the firmware revision; the size column
    // is not checked here.
    EXPECT_EQ(L"Kelvo VD410 USB Device", cell(0, 0));
    EXPECT_EQ(L"\\\\.\\PhysicalDrive2", cell(0, 1));
    EXPECT_EQ(L"V2.0.7", cell(0, 3));
}

// Client sizes reached by resizing the window; below the minimum tracking
// size the window stops at 850 x 500.
TEST_F(MainWindowTest, LayoutFollowsTheClientAreaAfterResize)
{
    build();
    // As created, before the first resize: the list is 150 short of the margin.
    RECT client{};
    GetClientRect(g_hMainWnd, &client);
    const RECT created = child_rect(g_hListView);
    // Before any resize the list ends 165 above the client bottom. After a resize it ends at 15
    // plus the height of ch - 130, that is 115 above the bottom.
    EXPECT_EQ(st::rect_text({15, 15, client.right - 15, client.bottom - 165}), st::rect_text(created));
    const RECT button = child_rect(g_hUpdateButton);
    EXPECT_EQ(st::rect_text({(client.right - 120) / 2, client.bottom - 80,
                             (client.right - 120) / 2 + 120, client.bottom - 40}),
              st::rect_text(button));

    // The sizes cover larger sizes, the created size and 851 x 501, just above the minimum.
    for (SIZE outer : {SIZE{1234, 777}, SIZE{900, 520}, SIZE{851, 501}, SIZE{1600, 1000}}) {
        SCOPED_TRACE(outer.cx);
        SetWindowPos(g_hMainWnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER);
        GetClientRect(g_hMainWnd, &client);
        const int cw = client.right, ch = client.bottom;
        ASSERT_GT(cw, 0);

        const RECT list = child_rect(g_hListView);
        EXPECT_EQ(15, list.left);
        EXPECT_EQ(15, list.top);
        EXPECT_EQ(cw - 30, list.right - list.left);
        EXPECT_EQ(ch - 130, list.bottom - list.top);

        const RECT button = child_rect(g_hUpdateButton);
        // The button is centred: a client width of 884 gives a left edge of (884 - 120) / 2 = 382.
        EXPECT_EQ((cw - 120) / 2, button.left);
        EXPECT_EQ(ch - 80, button.top);
        EXPECT_EQ(120, button.right - button.left);
        EXPECT_EQ(40, button.bottom - button.top);

        // The status bar placed itself along the bottom edge.
        const RECT status = child_rect(g_hStatusBar);
        EXPECT_EQ(ch, status.bottom);
        EXPECT_EQ(0, status.left);
        EXPECT_EQ(cw, status.right);
    }
}

TEST_F(MainWindowTest, MinimumTrackingSizeIs850By500)
{
    build();
    MINMAXINFO info{};
    info.ptMinTrackSize = {1, 1};
    info.ptMaxTrackSize = {5000, 4000};
    // The handler is expected to return 0, raise only the minimum to 850 x 500 and leave the
    // maximum as passed in.
    EXPECT_EQ(0, SendMessageW(g_hMainWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(850, info.ptMinTrackSize.x);
    EXPECT_EQ(500, info.ptMinTrackSize.y);
    EXPECT_EQ(5000, info.ptMaxTrackSize.x);   // the rest untouched

    // The system holds a resize to the minimum.
    SetWindowPos(g_hMainWnd, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    RECT r{};
    GetWindowRect(g_hMainWnd, &r);
    EXPECT_EQ(850, r.right - r.left);
    EXPECT_EQ(500, r.bottom - r.top);
}

TEST_F(MainWindowTest, TopmostTogglesTheWindowAndTheCheckMark)
{
    build();
    HMENU settings = GetSubMenu(GetMenu(g_hMainWnd), 1);
    auto topmost = [] { return bool(GetWindowLongW(g_hMainWnd, GWL_EXSTYLE) & WS_EX_TOPMOST); };
    auto checked = [&] { return bool(GetMenuState(settings, kCmdTopmost, MF_BYCOMMAND) & MF_CHECKED); };
    EXPECT_FALSE(topmost());
    EXPECT_FALSE(checked());

    // One command sets g_bTopmost, the extended style and the check mark together; a second clears
    // all three, back to the state at build.
    command(kCmdTopmost);
    EXPECT_TRUE(g_bTopmost);
    EXPECT_TRUE(topmost());
    EXPECT_TRUE(checked());

    command(kCmdTopmost);
    EXPECT_FALSE(g_bTopmost);
    EXPECT_FALSE(topmost());
    EXPECT_FALSE(checked());
}

TEST_F(MainWindowTest, AboutBoxShowsTitleVersionAndClosingLine)
{
    build(st::kChinese);   // the About box has one text for every language
    // The box is answered with IDOK while the About command runs. seen reports whether a box was
    // shown and its caption, owner and text.
    const auto seen = st::answer_message_box(IDOK, [] { command(kCmdAbout); });
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(L"KelvoFirmwareUpdateFor VD410 & VD430", seen.caption);
    EXPECT_EQ(g_hMainWnd, seen.owner);
    EXPECT_EQ(L"KelvoFirmwareUpdateFor VD410 & VD430 V1.0.0.0\n\n"
              L"Firmware updater for Kelvo VD410 and VD430 USB drives.",
              seen.text);
}

}  // namespace
