// The main window's procedure and the commands it carries out itself:
// refresh, exit, always-on-top, About. The update commands 1102 and 4001 go
// to their handlers (shell/update_commands.h), CopyInfo to shell/copy_info.h,
// device-change notices to shell/device_events.h.
#pragma once

#include <windows.h>

#include <string>

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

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
