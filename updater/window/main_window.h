// The main window and its children: class registration, the window itself
// (whose creation makes the status bar), the menu bar, the device list, the
// update button, their layout, and the message loop. The handles are kept in
// the program-wide state (shell/app_state.h).
#pragma once

#include <windows.h>

inline constexpr int kMainWidth = 900;
inline constexpr int kMainHeight = 520;
inline constexpr int kMinTrackWidth = 850;
inline constexpr int kMinTrackHeight = 500;

// Registers "KelvoFWUpdateForVD410AndVD420" with the main window procedure
// and icon 101 of `instance`. 0 on failure.
ATOM RegisterMainWindowClass(HINSTANCE instance);

// Creates the 900 x 520 main window (not yet shown) and keeps it in
// g_hMainWnd; its WM_CREATE makes the status bar.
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

// Places the list, the button and the status bar for the current client size.
void LayoutMainWindow(HWND window);

// Everything before the window is shown: class, window, menu, list, button,
// disk-interface notifications. False when the class cannot be registered
// (nothing else is then made).
bool BuildMainWindow(HINSTANCE instance);

// Shows the main window and runs the message loop until the quit message;
// returns its exit code.
int RunMainWindow();
