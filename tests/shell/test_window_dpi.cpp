// The main window at other DPIs: the scaled sizes as pure functions at 96,
// 120, 144 and 192 DPI, and the real window built at 144 DPI and moved
// between DPIs by WM_DPICHANGED (the DPI comes from the simulated host).
#include <gtest/gtest.h>

#include <array>

#include "window/window_layout.h"
#include "shell_fixture.h"

namespace {

using st::MainWindowTest;
using st::rect_text;

struct ScaleCase {
    UINT dpi;
    SIZE window;
    SIZE min_track;
    std::array<int, 5> columns;
    // For a 1000 x 600 client area.
    RECT list_created;
    RECT list_resized;
    RECT button;
};

// At 120 DPI, 850 x 1.25 = 1062.5, 150 x 1.25 = 187.5 and, at 144 DPI,
// 15 x 1.5 = 22.5 round up as MulDiv rounds halves.
const ScaleCase kScaleCases[] = {
    {96, {900, 520}, {850, 500}, {200, 150, 150, 150, 150},
     {15, 15, 985, 435}, {15, 15, 985, 485}, {440, 520, 560, 560}},
    {120, {1125, 650}, {1063, 625}, {250, 188, 188, 188, 188},
     {19, 19, 981, 393}, {19, 19, 981, 456}, {425, 500, 575, 550}},
    {144, {1350, 780}, {1275, 750}, {300, 225, 225, 225, 225},
     {23, 23, 977, 352}, {23, 23, 977, 427}, {410, 480, 590, 540}},
    {192, {1800, 1040}, {1700, 1000}, {400, 300, 300, 300, 300},
     {30, 30, 970, 270}, {30, 30, 970, 370}, {380, 440, 620, 520}},
};

TEST(WindowLayout, EverySizeScalesWithTheDpi)
{
    for (const ScaleCase &c : kScaleCases) {
        SCOPED_TRACE(c.dpi);
        EXPECT_EQ(c.window.cx, MainWindowSize(c.dpi).cx);
        EXPECT_EQ(c.window.cy, MainWindowSize(c.dpi).cy);
        EXPECT_EQ(c.min_track.cx, MinTrackSize(c.dpi).cx);
        EXPECT_EQ(c.min_track.cy, MinTrackSize(c.dpi).cy);
        EXPECT_EQ(c.columns, ColumnWidths(c.dpi));
        const ChildLayout created = CreationLayout(1000, 600, c.dpi);
        const ChildLayout resized = ResizeLayout(1000, 600, c.dpi);
        EXPECT_EQ(rect_text(c.list_created), rect_text(created.list));
        EXPECT_EQ(rect_text(c.button), rect_text(created.button));
        EXPECT_EQ(rect_text(c.list_resized), rect_text(resized.list));
        EXPECT_EQ(rect_text(c.button), rect_text(resized.button));
    }
}

TEST(WindowLayout, AnUnknownDpiCountsAs96AndOddWidthsRoundTheButtonLeft)
{
    EXPECT_EQ(900, MainWindowSize(0).cx);
    EXPECT_EQ(15, ResizeLayout(1000, 600, 0).list.left);
    // (1001 - 150) / 2 = 425.5: the button starts at 425.
    EXPECT_EQ(425, ResizeLayout(1001, 600, 120).button.left);
    EXPECT_EQ(575, ResizeLayout(1001, 600, 120).button.right);
}

// The message font at `dpi` as the platform gives it.
LOGFONTW message_font_at(UINT dpi)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    EXPECT_TRUE(SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                                           dpi));
    return metrics.lfMessageFont;
}

LOGFONTW font_of(HWND control)
{
    LOGFONTW font{};
    HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0));
    EXPECT_NE(nullptr, handle);
    GetObjectW(handle, sizeof font, &font);
    return font;
}

int column_width(int index)
{
    return int(SendMessageW(g_hListView, LVM_GETCOLUMNWIDTH, index, 0));
}

SIZE outer_size()
{
    RECT r{};
    GetWindowRect(g_hMainWnd, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// The headless prefix's screen is 1024 x 768, and the system holds a window
// to the screen's size; the tests place the window on a larger monitor by
// raising the maximum tracking size the window procedure reports.
LRESULT CALLBACK larger_monitor(int code, WPARAM wparam, LPARAM lparam)
{
    const auto *call = reinterpret_cast<const CWPRETSTRUCT *>(lparam);
    if (code == HC_ACTION && call->message == WM_GETMINMAXINFO && call->hwnd == g_hMainWnd) {
        auto *info = reinterpret_cast<MINMAXINFO *>(call->lParam);
        info->ptMaxTrackSize = {4000, 3000};
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

class DpiWindowTest : public MainWindowTest {
protected:
    DpiWindowTest()
        : hook_(SetWindowsHookExW(WH_CALLWNDPROCRET, larger_monitor, nullptr, GetCurrentThreadId()))
    {
    }
    ~DpiWindowTest() override { UnhookWindowsHookEx(hook_); }

    // The children against the resize layout at `dpi` for the client now.
    void expect_laid_out(UINT dpi, int margin, int button_width, int button_height,
                         int button_from_bottom, int list_reserve)
    {
        SCOPED_TRACE(dpi);
        RECT client{};
        GetClientRect(g_hMainWnd, &client);
        const int cw = client.right, ch = client.bottom;
        EXPECT_EQ(rect_text({margin, margin, cw - margin, ch - margin - list_reserve}),
                  rect_text(child_rect(g_hListView)));
        const int x = (cw - button_width) / 2, y = ch - button_from_bottom;
        EXPECT_EQ(rect_text({x, y, x + button_width, y + button_height}),
                  rect_text(child_rect(g_hUpdateButton)));
        const RECT status = child_rect(g_hStatusBar);
        EXPECT_EQ(ch, status.bottom);
        EXPECT_EQ(cw, status.right);
    }

    void expect_fonts_for(UINT dpi)
    {
        SCOPED_TRACE(dpi);
        const LOGFONTW expected = message_font_at(dpi);
        for (HWND control : {g_hUpdateButton, g_hListView, g_hStatusBar}) {
            const LOGFONTW font = font_of(control);
            EXPECT_EQ(expected.lfHeight, font.lfHeight);
            EXPECT_STREQ(expected.lfFaceName, font.lfFaceName);
        }
    }

    HHOOK hook_;
};

TEST_F(DpiWindowTest, OpensScaledAt144Dpi)
{
    host_.set_dpi(144);
    build();
    EXPECT_EQ(1350, outer_size().cx);
    EXPECT_EQ(780, outer_size().cy);
    const int widths[] = {300, 225, 225, 225, 225};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(widths[i], column_width(i)) << "column " << i;
    // As created: the list keeps 225 free below it, the button is 180 x 60.
    RECT client{};
    GetClientRect(g_hMainWnd, &client);
    EXPECT_EQ(rect_text({23, 23, client.right - 23, client.bottom - 23 - 225}),
              rect_text(child_rect(g_hListView)));
    EXPECT_EQ(180, child_rect(g_hUpdateButton).right - child_rect(g_hUpdateButton).left);
    expect_fonts_for(144);
    EXPECT_GT(message_font_at(144).lfHeight * message_font_at(144).lfHeight,
              message_font_at(96).lfHeight * message_font_at(96).lfHeight);

    MINMAXINFO info{};
    SendMessageW(g_hMainWnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(1275, info.ptMinTrackSize.x);
    EXPECT_EQ(750, info.ptMinTrackSize.y);

    SetWindowPos(g_hMainWnd, nullptr, 0, 0, 1400, 820, SWP_NOMOVE | SWP_NOZORDER);
    expect_laid_out(144, 23, 180, 60, 120, 150);
}

// Moved to a monitor of another scale and back: the window takes the
// suggested rectangle, the children, columns and fonts follow; back at 96
// DPI everything is as built there.
TEST_F(DpiWindowTest, DpiChangedTakesTheSuggestedRectangleAndLaysOutAgain)
{
    build();
    ASSERT_EQ(900, outer_size().cx);
    HFONT own_list_font = reinterpret_cast<HFONT>(SendMessageW(g_hListView, WM_GETFONT, 0, 0));

    struct Step {
        UINT dpi;
        RECT suggested;
        int margin, button_width, button_height, button_from_bottom, list_reserve;
        int first_column, other_columns;
    };
    const Step steps[] = {
        {192, {40, 30, 40 + 1800, 30 + 1040}, 30, 240, 80, 160, 200, 400, 300},
        {120, {10, 20, 10 + 1125, 20 + 650}, 19, 150, 50, 100, 125, 250, 188},
        {96, {10, 20, 10 + 900, 20 + 520}, 15, 120, 40, 80, 100, 200, 150},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.dpi);
        host_.set_dpi(s.dpi);
        RECT suggested = s.suggested;
        EXPECT_EQ(0, SendMessageW(g_hMainWnd, WM_DPICHANGED, MAKEWPARAM(s.dpi, s.dpi),
                                  reinterpret_cast<LPARAM>(&suggested)));
        RECT r{};
        GetWindowRect(g_hMainWnd, &r);
        EXPECT_EQ(rect_text(s.suggested), rect_text(r));
        expect_laid_out(s.dpi, s.margin, s.button_width, s.button_height, s.button_from_bottom,
                        s.list_reserve);
        EXPECT_EQ(s.first_column, column_width(0));
        for (int i = 1; i < 5; ++i)
            EXPECT_EQ(s.other_columns, column_width(i)) << "column " << i;
        if (s.dpi != 96)
            expect_fonts_for(s.dpi);
    }
    // Back at 96 DPI: the stock GUI font on the button, the list's own font.
    EXPECT_EQ(reinterpret_cast<LRESULT>(GetStockObject(DEFAULT_GUI_FONT)),
              SendMessageW(g_hUpdateButton, WM_GETFONT, 0, 0));
    EXPECT_EQ(own_list_font,
              reinterpret_cast<HFONT>(SendMessageW(g_hListView, WM_GETFONT, 0, 0)));
}

// Moved without a change of size: the layout still follows the new DPI.
TEST_F(DpiWindowTest, DpiChangedWithTheSameSizeStillLaysOut)
{
    build();
    RECT r{};
    GetWindowRect(g_hMainWnd, &r);
    host_.set_dpi(144);
    SendMessageW(g_hMainWnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&r));
    expect_laid_out(144, 23, 180, 60, 120, 150);
}

}  // namespace
