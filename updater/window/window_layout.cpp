/*
 * Turns 96-DPI constants into pixels through ScaleForDpi: the window's outer and minimum sizes,
 * the column widths, and the list and button rectangles for a given client area. The rectangles
 * come from one helper, and CreationLayout and ResizeLayout differ only in how much space it keeps
 * free below the list.
 */
#include "window/window_layout.h"

#include "window/ui_texts.h"

namespace {

constexpr int kMainWidth = 900;
constexpr int kMainHeight = 520;
constexpr int kMinTrackWidth = 850;
constexpr int kMinTrackHeight = 500;
constexpr int kMargin = 15;                        // around the list
constexpr int kListBottomReserveAtCreation = 150;  // below the list as created
constexpr int kListBottomReserve = 100;            // below the list after a resize
constexpr int kButtonWidth = 120;
constexpr int kButtonHeight = 40;
constexpr int kButtonFromBottom = 80;

// The list fills the client area inside the margin, except for bottom_reserve at its foot; the
// button is centred horizontally at a fixed distance from the bottom. At 96 DPI with a client of
// 800 x 500, CreationLayout gives list {15, 15, 785, 335}, ResizeLayout gives list bottom 385, and
// both give button {340, 420, 460, 460}.
ChildLayout layout(int cw, int ch, UINT dpi, int bottom_reserve)
{
    const int margin = ScaleForDpi(kMargin, dpi);
    const int button_width = ScaleForDpi(kButtonWidth, dpi);
    const int button_x = (cw - button_width) / 2;
    const int button_y = ch - ScaleForDpi(kButtonFromBottom, dpi);
    return ChildLayout{
        RECT{margin, margin, cw - margin, ch - margin - ScaleForDpi(bottom_reserve, dpi)},
        RECT{button_x, button_y, button_x + button_width,
             button_y + ScaleForDpi(kButtonHeight, dpi)},
    };
}

}  // namespace

int ScaleForDpi(int value, UINT dpi)
{
    if (dpi == 0)
        dpi = kBaseDpi;
    // MulDiv computes value * dpi / 96 with a 64-bit intermediate and rounds to the nearest
    // integer, so 15 at 120 DPI becomes 19 (18.75 rounded).
    return MulDiv(value, int(dpi), int(kBaseDpi));
}

SIZE MainWindowSize(UINT dpi)
{
    return SIZE{ScaleForDpi(kMainWidth, dpi), ScaleForDpi(kMainHeight, dpi)};
}

SIZE MinTrackSize(UINT dpi)
{
    return SIZE{ScaleForDpi(kMinTrackWidth, dpi), ScaleForDpi(kMinTrackHeight, dpi)};
}

ChildLayout CreationLayout(int cw, int ch, UINT dpi)
{
    return layout(cw, ch, dpi, kListBottomReserveAtCreation);
}

ChildLayout ResizeLayout(int cw, int ch, UINT dpi)
{
    return layout(cw, ch, dpi, kListBottomReserve);
}

std::array<int, 5> ColumnWidths(UINT dpi)
{
    std::array<int, 5> widths{};
    // Only the first kDeviceColumnCount entries are scaled; any others keep the zero from the
    // value initialisation.
    for (int i = 0; i < kDeviceColumnCount; ++i)
        widths[size_t(i)] = ScaleForDpi(kDeviceColumns[size_t(i)].width, dpi);
    return widths;
}
