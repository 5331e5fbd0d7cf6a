// Handlers of the two firmware update commands of the main window: 1102 (the
// update button: confirm, then update every listed drive on a worker thread)
// and 4001 (manual update of the selected drive from a package file).
#pragma once

#include <windows.h>

void HandleUpdateCommand(HWND hMainWnd);
void HandleManualUpdateCommand(HWND hMainWnd);
