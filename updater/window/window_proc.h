// The main window's procedure and the commands it carries out itself:
// refresh, exit, always-on-top, About. The update commands 1102 and 4001 go
// to their handlers (shell/update_commands.h), CopyInfo to shell/copy_info.h,
// device-change notices to shell/device_events.h.
#pragma once

#include <windows.h>

#include <string>

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// While an update writes to drives, File -> Exit and closing the window are
// refused with a box and the end of the session is refused; also sets and
// clears the shutdown-block reason for the update's session and shows its
// progress on the taskbar button. True when the message was handled here (its
// result in `result`); false leaves it to the window's usual handling.
bool HandleUpdateInterruption(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                              LRESULT &result);

// Empties the device list, repaints it and fills it again.
void RefreshDeviceList();

// Logs "QuitApp()", ends the disk-interface notifications and posts the quit
// message with exit code 0.
void QuitApp();

// Flips the always-on-top state of `window` and the check mark of
// Settings -> Topmost.
void ToggleTopmost(HWND window);

// The About box's text: title, version, closing line.
std::wstring AboutText();
void ShowAbout(HWND window);
