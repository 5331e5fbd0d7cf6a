// The main window and its children: class registration, the window itself
// (whose creation makes the status bar), the menu bar, the device list, the
// update button, their layout, and the message loop. The handles are kept in
// the program-wide state (shell/app_state.h).
#pragma once

#include <windows.h>

// Registers "KelvoFWUpdateForVD410AndVD420" with the main window procedure
// and icon 101 of `instance`. 0 on failure.
ATOM RegisterMainWindowClass(HINSTANCE instance);

// Creates the main window (not yet shown), 900 x 520 at 96 DPI and scaled
// for the DPI it is shown at, and keeps it in g_hMainWnd; its WM_CREATE makes
// the status bar.
HWND CreateMainWindow(HINSTANCE instance);

// The status bar with the usage hint, id 1, kept in g_hStatusBar.
HWND CreateStatusBar(HWND parent);

// Builds the menu bar in the UI language and attaches it to `window`.
void BuildMainMenu(HWND window);

// Creates the device list (kept in g_hListView), inserts its five columns in
// the UI language and fills it for the first time.
HWND CreateDeviceListView(HWND parent, HINSTANCE instance);

// Creates the update button (kept in g_hUpdateButton), enabled only when the
// list has a row.
HWND CreateUpdateButton(HWND parent, HINSTANCE instance);

// Places the list, the button and the status bar for the current client size
// and the window's DPI.
void LayoutMainWindow(HWND window);

// The window's DPI as the system tells it (96 when it cannot).
UINT MainWindowDpi(HWND window);

// Gives the list, the button and the status bar the system's message font
// for `dpi` and the columns their widths at it; at 96 DPI the button has the
// stock GUI font and the list and status bar their own fonts.
void ApplyDpiToChildren(UINT dpi);

// WM_DPICHANGED: the window takes the rectangle the system suggests and is
// laid out again for the new DPI.
void HandleDpiChanged(HWND window, UINT dpi, const RECT &suggested);

// Everything before the window is shown: class, window, menu, list, button,
// disk-interface notifications. False when the class cannot be registered
// (nothing else is then made).
bool BuildMainWindow(HINSTANCE instance);

// Shows the main window and runs the message loop until the quit message;
// returns its exit code.
int RunMainWindow();
