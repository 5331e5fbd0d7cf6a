// The main window's procedure and the commands it carries out itself:
// refresh, exit, always-on-top, About. The update commands 1102 and 4001 go
// to their handlers (shell/update_commands.h), CopyInfo to shell/copy_info.h,
// device-change notices to shell/device_events.h.
#pragma once

#include <windows.h>

#include <string>

#include "window/device_refresh.h"

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// From the start of an update run until its result box is closed, File ->
// Exit and closing the window are refused with a box and the end of the
// session is refused; also sets and clears the shutdown-block reason for the
// update's session and shows its progress on the taskbar button. True when
// the message was handled here (its result in `result`); false leaves it to
// the window's usual handling.
bool HandleUpdateInterruption(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                              LRESULT &result);

// Asks for a refresh of the device list; the rows are replaced when the pass
// ends (see shell/device_refresh.h), followed by `check`.
void RefreshDeviceList(ReplugCheck check = ReplugCheck::None);

// The notices that background threads post to the main window: a finished
// refresh and a newer status text. True when the message was one of them.
bool HandleBackgroundNotice(UINT message);

// Logs "QuitApp()", ends the disk-interface notifications and posts the quit
// message with exit code 0.
void QuitApp();

// Flips the always-on-top state of `window` and the check mark of
// Settings -> Topmost.
void ToggleTopmost(HWND window);

// The About box's text: title, version, closing line.
std::wstring AboutText();
void ShowAbout(HWND window);
