// The note in the status bar that updated drives are back, after a refresh.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "update/replug_watch.h"

// The rows of a device list with their serials and models from DeviceList.
std::vector<ListedDrive> ListedDrives(HWND list_view);

// Runs after a device-change refresh on the window's thread: observes the
// list and, when drives are back, shows which in the status bar (UI
// language). Returns the text shown, empty when none.
std::wstring ConfirmReplugs(bool arrival);
