// Sizes of the main window and its children for a DPI. Every size is its
// value at 96 DPI scaled by DPI / 96, rounded as MulDiv rounds; at 96 DPI
// they are the plain values. Pure functions of the client size and the DPI.
#pragma once

#include <windows.h>

#include <array>

inline constexpr UINT kBaseDpi = 96;

// `value` (a size at 96 DPI) at `dpi`; a DPI of 0 (unknown) counts as 96.
int ScaleForDpi(int value, UINT dpi);

// The window's outer size at creation and its minimum tracking size.
SIZE MainWindowSize(UINT dpi);
SIZE MinTrackSize(UINT dpi);

// Where the children go in a client area of cw x ch.
struct ChildLayout {
    RECT list;     // the device list
    RECT button;   // the update button
};
// As the window is created: the list keeps 150 (at 96 DPI) more free below
// it than after the first resize.
ChildLayout CreationLayout(int cw, int ch, UINT dpi);
// After every resize.
ChildLayout ResizeLayout(int cw, int ch, UINT dpi);

// The widths of the device list's five columns.
std::array<int, 5> ColumnWidths(UINT dpi);
