// The device list view: the rows of a refresh written into the list, the
// update button's rule, and a row read back from its cells.
#pragma once

#include <windows.h>

#include <string>

#include "discovery/device_list.h"
#include "update/update_run.h"

// On the window's thread: makes the snapshot DeviceList and MountPathMap,
// replaces the rows of g_hListView in one step and sets the update button's
// state from the row count.
void ApplyDeviceList(DeviceListSnapshot snapshot);

// Both at once, on the calling thread.
void FillDataToListView();

// The update button is enabled when the list has a row.
inline bool UpdateButtonEnabledFor(int row_count)
{
    return row_count != 0;
}
// Applies that rule to g_hUpdateButton from g_hListView's item count; does
// nothing before the button exists.
void SyncUpdateButton();

// Reads columns 1 and 3 of a row (128-character buffers) and looks the
// drive up in DeviceList by its number.
DriveFacts ReadDriveFacts(HWND list_view, int row);

// The text of one cell of the list (at most 127 characters).
std::wstring CellText(HWND list_view, int row, int column);
